#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kavrel/json/writer.hpp"
#include "kavrel/model/proxy.hpp"
#include "kavrel/model/routing.hpp"
#include "kavrel/singbox/build_error.hpp"
#include "kavrel/singbox/dns.hpp"

namespace kavrel::singbox {

// The engine's own addresses in whole-machine mode: the TUN interface's (the IPv6 one with allow_ipv6) and
// the fake-IP server's ranges. Traffic to them belongs inside the tunnel.
inline constexpr std::string_view kTunAddressV4 = "172.19.0.1/30";
inline constexpr std::string_view kTunAddressV6 = "fdfe:dcba:9876::1/126";
inline constexpr std::string_view kFakeIpRangeV4 = "198.18.0.0/15";
inline constexpr std::string_view kFakeIpRangeV6 = "fc00::/18";

struct ClashApi {
    std::uint16_t port = 0;
    std::string secret;
    bool operator==(const ClashApi&) const = default;
};

// Everything besides the proxy that the connection document needs.
struct RunOptions {
    std::string dns_remote{dns::kDefaultRemote};
    std::string log_level = "warn";
    model::Routing routing;  // mode "all", no rules, no bypass lines
    std::optional<ClashApi> clash;
    std::optional<std::string> tun_interface;
    std::uint16_t mixed_port = 2080;
    bool local_mode = false;
    bool allow_ipv6 = false;
    bool bypass_lan = true;
    bool fake_ip = false;
    bool apply_system_proxy = true;  // honoured only with local_mode
    bool operator==(const RunOptions&) const = default;
};

// {"level": level, "timestamp": true} for one of the engine's seven levels.
std::expected<json::Doc, BuildError> log_json(std::string_view level);

// Adds "outbounds" and "endpoints" to the document, each only when its list is non-empty.
void put_nodes(json::Doc& doc, std::vector<json::Doc> outbounds, std::vector<json::Doc> endpoints);

// The connection document: whole-machine (TUN) or local mode.
std::expected<json::Doc, BuildError> build_config(const model::Proxy& proxy, const RunOptions& options);

// One document that checks many proxies at once: proxy i leaves only through its own local port.
std::expected<json::Doc, BuildError> build_check_config(
    const std::vector<std::pair<model::Proxy, std::uint16_t>>& pairs);

}  // namespace kavrel::singbox
