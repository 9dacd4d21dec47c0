// Pieces the connection code owns as well (the local engine start and the masking of proxy secrets); kept
// behind these few functions so that they can be swapped for the shared ones.
#include <fmt/format.h>

#include "kavrel/check/probe.hpp"
#include "kavrel/core/check/check.hpp"
#include "kavrel/redact/redact.hpp"

namespace kavrel::core {

check::NetConfig net_config(const CoreConfig& config) {
    check::NetConfig net;
    net.latency_url = config.latency_url;
    net.providers = check::providers(config.ip_api_url, config.ipinfo_url, config.ipify_url);
    net.timeout = config.probe_timeout;
    net.user_agent = fmt::format(fmt::runtime(check::kUserAgent), config.version);
    return net;
}

std::vector<std::string> proxy_secrets(const model::Proxy& proxy) {
    return redact::secrets(proxy);
}

std::string mask_secrets(std::string_view text, const std::vector<std::string>& secrets) {
    return check::mask_each(check::mask_url_userinfo(text, false), secrets, 3);
}

rt::Task<std::expected<runner::SingBox, std::string>> start_check_engine(AppCore& core,
                                                                         std::filesystem::path config,
                                                                         std::filesystem::path work_dir) {
    std::expected<runner::SingBox, runner::RunnerError> started = std::unexpected(runner::RunnerError{});
    if (core.platform.engine) {
        started = co_await core.platform.engine->start(std::move(config), std::move(work_dir));
    } else {
        started = co_await runner::SingBox::spawn(core.config.install_dir / "sing-box", config, work_dir);
    }
    if (!started) co_return std::unexpected(started.error().text());
    co_return std::move(*started);
}

}  // namespace kavrel::core
