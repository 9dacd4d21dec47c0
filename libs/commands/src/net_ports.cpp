#include "kavrel/commands/net_ports.hpp"

#include "kavrel/core/check/check.hpp"
#include "kavrel/core/connect/ip_lookup.hpp"

namespace kavrel::commands {

NetPorts::NetPorts(const core::CoreConfig& config, rt::Runtime& runtime)
    : config_(config), runtime_(runtime), prober_(core::net_config(config)) {}

asio::awaitable<core::ProbeReport> NetPorts::check_direct(model::Proxy proxy) {
    return prober_.check_direct(std::move(proxy));
}

asio::awaitable<core::ProbeReport> NetPorts::check_via_socks(asio::ip::tcp::endpoint local) {
    return prober_.check_via_socks(local);
}

asio::awaitable<core::CurrentIp> NetPorts::lookup_exit_ip(std::optional<asio::ip::tcp::endpoint> local) {
    using Lookup = core::CurrentIp (*)(const core::CoreConfig&, std::optional<asio::ip::tcp::endpoint>);
    auto looking = runtime_.call(static_cast<Lookup>(core::lookup_exit_ip), config_, local);
    co_return co_await std::move(looking);
}

asio::awaitable<std::optional<std::string>> NetPorts::public_ip() {
    using Lookup = std::optional<std::string> (*)(const core::CoreConfig&);
    auto looking = runtime_.call(static_cast<Lookup>(core::lookup_public_ipv6), config_);
    co_return co_await std::move(looking);
}

}  // namespace kavrel::commands
