/*
 * Supplies what a check needs from outside: the network settings for the probes, taken from the
 * core's configuration, and a running engine for a chunk of proxies. Both the settings and the
 * engine start are plain forwarding, so timeouts and errors are decided by the callee.
 */
#include <fmt/format.h>

#include "kavrel/check/probe.hpp"
#include "kavrel/core/check/check.hpp"
#include "kavrel/core/connect/local_engine.hpp"

namespace kavrel::core {

check::NetConfig net_config(const CoreConfig& config) {
    check::NetConfig net;
    net.latency_url = config.latency_url;
    net.providers = check::providers(config.ip_api_url, config.ipinfo_url, config.ipify_url);
    net.timeout = config.probe_timeout;
    net.user_agent = fmt::format(fmt::runtime(check::kUserAgent), config.version);
    return net;
}

rt::Task<std::expected<runner::SingBox, std::string>> start_check_engine(AppCore& core,
                                                                         std::filesystem::path config,
                                                                         std::filesystem::path work_dir,
                                                                         runner::Secrets secrets) {
    // An engine supplied by the platform takes precedence; otherwise the binary in the install
    // directory is started with the same document, work directory and secrets.
    if (core.platform.engine)
        co_return co_await core.platform.engine->start(std::move(config), std::move(work_dir),
                                                       std::move(secrets));
    co_return co_await start_local_core(core.config.install_dir / kEngineFileName, std::move(config),
                                        std::move(work_dir), std::move(secrets));
}

}  // namespace kavrel::core
