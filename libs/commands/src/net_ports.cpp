/*
 * Offers the core's proxy probes and address lookups as awaitable calls. Probes are passed
 * straight to one prober built from the same configuration and runtime, while the lookups are
 * plain functions that go through runtime_.outside, which supplies their stop token.
 */
#include "kavrel/commands/net_ports.hpp"

#include "kavrel/core/check/check.hpp"
#include "kavrel/core/connect/ip_lookup.hpp"

namespace kavrel::commands {

NetPorts::NetPorts(const core::CoreConfig& config, rt::Runtime& runtime)
    : config_(config), runtime_(runtime), prober_(core::net_config(config), runtime) {}

asio::awaitable<core::ProbeReport> NetPorts::check_direct(model::Proxy proxy) {
    return prober_.check_direct(std::move(proxy));
}

asio::awaitable<core::ProbeReport> NetPorts::check_via_socks(asio::ip::tcp::endpoint local) {
    return prober_.check_via_socks(local);
}

asio::awaitable<core::CurrentIp> NetPorts::lookup_exit_ip(std::optional<asio::ip::tcp::endpoint> local) {
    // The configuration is copied into the work, so the lookup reads its own settings and not this
    // object's. An absent local endpoint is passed on as absent.
    auto work = [config = config_, local](std::stop_token stop) {
        return core::lookup_exit_ip(config, local, std::move(stop));
    };
    auto looking = runtime_.outside(std::move(work));
    co_return co_await std::move(looking);
}

asio::awaitable<std::optional<std::string>> NetPorts::public_ip() {
    auto work = [config = config_](std::stop_token stop) {
        return core::lookup_public_ipv6(config, std::move(stop));
    };
    auto looking = runtime_.outside(std::move(work));
    co_return co_await std::move(looking);
}

}  // namespace kavrel::commands
