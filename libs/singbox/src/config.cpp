/*
 * Assembles the complete engine document, either for running one proxy with the user's options or
 * for probing a list of proxies side by side. Building and checking are interleaved: the first
 * refused value ends the build with its error, and no partial document gets out. The sections
 * refer to each other only through tag strings such as "proxy", "direct" and "dns-local", so a tag
 * changed in one place must change in the others. The engine tries rules from top to bottom, which
 * makes the order of the push_back calls part of the behaviour.
 */
#include "kavrel/singbox/config.hpp"

#include <array>
#include <unordered_set>

#include <fmt/core.h>

#include "kavrel/model/value.hpp"
#include "kavrel/singbox/dns.hpp"
#include "kavrel/singbox/outbound.hpp"
#include "kavrel/singbox/plan.hpp"

namespace kavrel::singbox {

namespace {

using json::Doc;

constexpr std::array<std::string_view, 7> kLevels = {"trace", "debug", "info", "warn",
                                                     "error", "fatal", "panic"};

// Linux interface names hold at most 15 bytes (IFNAMSIZ - 1); the engine fails to start with a longer one.
constexpr std::size_t kMaxTunName = 15;

// The length counts bytes: 15 pass, 16 are refused. Accented letters fail too, since their UTF-8
// bytes lie outside the ASCII ranges tested here.
bool valid_tun_name(std::string_view name) {
    if (name.empty() || name.size() > kMaxTunName) return false;
    for (char c : name) {
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                  c == '_';
        if (!ok) return false;
    }
    return true;
}

// The engine's own ranges as networks: the TUN interface's subnets and the fake-IP ranges, IPv6 ones included
// (without allow_ipv6 the private-address rule would otherwise reach them before the IPv6 refusal).
Doc own_ranges() {
    Doc out = Doc::array();
    // The parse result is dereferenced unchecked, so these four constants must remain texts that
    // model::parse_ip accepts.
    for (auto text : {kTunAddressV4, kFakeIpRangeV4, kTunAddressV6, kFakeIpRangeV6})
        out.push_back(model::to_string(*model::parse_ip(text)));
    return out;
}

// The engine reads endpoints from a list of their own, but rules name both kinds by tag in the
// same way, so callers need not care which list a node went to.
void place(const Node& node, std::vector<Doc>& outbounds, std::vector<Doc>& endpoints) {
    (node.kind == Node::Kind::Endpoint ? endpoints : outbounds).push_back(node.value);
}

}  // namespace

// The comparison is exact: "warn" is accepted, while "WARN" and "warning" give InvalidLogLevel.
std::expected<Doc, BuildError> log_json(std::string_view level) {
    for (auto l : kLevels)
        if (l == level) return Doc{{"level", level}, {"timestamp", true}};
    return std::unexpected(BuildError{build_error::InvalidLogLevel{std::string(level)}});
}

// An empty list leaves its key out. A WireGuard proxy with no need for a direct outbound therefore
// yields "endpoints" and no "outbounds" at all.
void put_nodes(Doc& doc, std::vector<Doc> outbounds, std::vector<Doc> endpoints) {
    if (!outbounds.empty()) doc["outbounds"] = std::move(outbounds);
    if (!endpoints.empty()) doc["endpoints"] = std::move(endpoints);
}

// When several options are wrong, the order of the checks decides which error is reported: mixed
// port, log level, routing, proxy, TUN name, remote DNS, then the Clash API.
std::expected<Doc, BuildError> build_config(const model::Proxy& proxy, const RunOptions& options) {
    if (options.mixed_port == 0) return std::unexpected(BuildError{build_error::ZeroPort{"mixed"}});
    auto log = log_json(options.log_level);
    if (!log) return std::unexpected(log.error());
    auto compiled = options.routing.compile();
    if (!compiled)
        return std::unexpected(BuildError{build_error::InvalidRouting{model::to_text(compiled.error())}});
    routing::Plan plan = routing::plan(*compiled, options.bypass_lan);

    // This tag is what with_action, the route's final and the detour of dns-remote point to.
    auto node = outbound(proxy, "proxy");
    if (!node) return std::unexpected(node.error());
    // The proxy server's own name has to be resolved locally: dns-remote is reached through the
    // proxy, so asking it would need the connection that is still being opened.
    node->insert("domain_resolver", "dns-local");

    Doc inbounds = Doc::array();
    if (!options.local_mode) {
        Doc tun = {{"type", "tun"},      {"tag", "tun-in"},      {"address", {kTunAddressV4}},
                   {"auto_route", true}, {"strict_route", true}, {"stack", "mixed"}};
        if (options.allow_ipv6) tun["address"].push_back(kTunAddressV6);
        // The name is looked at only when a TUN interface is built, so an invalid one does no harm
        // in local mode.
        if (options.tun_interface) {
            if (!valid_tun_name(*options.tun_interface))
                return std::unexpected(BuildError{build_error::InvalidTunName{*options.tun_interface}});
            tun["interface_name"] = *options.tun_interface;
        }
        inbounds.push_back(std::move(tun));
    }
    Doc mixed = {
        {"type", "mixed"}, {"tag", "mixed-in"}, {"listen", "127.0.0.1"}, {"listen_port", options.mixed_port}};
    // With a TUN interface the system's traffic is captured by routing already, so the system
    // proxy is set only in local mode.
    if (options.local_mode && options.apply_system_proxy) mixed["set_system_proxy"] = true;
    inbounds.push_back(std::move(mixed));

    Doc servers = Doc::array();
    servers.push_back({{"type", "local"}, {"tag", "dns-local"}});
    auto remote = dns::remote_server(options.dns_remote, "dns-remote", "proxy");
    if (!remote) return std::unexpected(remote.error());
    servers.push_back(std::move(*remote));
    if (options.fake_ip) {
        Doc fake = {{"type", "fakeip"}, {"tag", "dns-fakeip"}, {"inet4_range", kFakeIpRangeV4}};
        if (options.allow_ipv6) fake["inet6_range"] = kFakeIpRangeV6;
        servers.push_back(std::move(fake));
    }

    // The user's DNS rules go before the fake-IP rule, which answers every A and AAAA query that
    // gets that far. In the reverse order a direct name would receive a fake address instead of
    // one from dns-local.
    Doc dns_rules = Doc::array();
    for (auto& r : plan.dns_rules) dns_rules.push_back(std::move(r));
    if (options.fake_ip)
        dns_rules.push_back({{"query_type", {"A", "AAAA"}}, {"action", "route"}, {"server", "dns-fakeip"}});
    Doc dns = {{"servers", std::move(servers)}, {"final", "dns-remote"}};
    if (!dns_rules.empty()) dns["rules"] = std::move(dns_rules);
    if (!options.allow_ipv6) dns["strategy"] = "ipv4_only";

    Doc rules = Doc::array();
    // Sniffing comes first because the "protocol" condition below, and domain rules for
    // connections made to a bare address, rely on what it finds.
    rules.push_back({{"action", "sniff"}});
    // Either condition is enough: port 53 catches queries that sniffing did not recognise, and the
    // protocol catches DNS on other ports.
    rules.push_back({{"type", "logical"},
                     {"mode", "or"},
                     {"rules", Doc::array({Doc{{"protocol", "dns"}}, Doc{{"port", 53}}})},
                     {"action", "hijack-dns"}});
    // Whole-machine mode: the engine's own ranges belong to the tunnel and never go out of the machine, ahead
    // of the private-address rule (which holds most of them), the user's direct rules and a direct final.
    // Fake-IP connections are matched by the name behind their address, not by the address.
    if (!options.local_mode) rules.push_back({{"ip_cidr", own_ranges()}, {"action", "reject"}});
    // This stands ahead of the IPv6 refusal, so a private address such as fd00::1 is still reached
    // directly when allow_ipv6 is off.
    if (options.bypass_lan)
        rules.push_back({{"ip_is_private", true}, {"action", "route"}, {"outbound", "direct"}});
    // The user's rules follow this one, so a direct or proxy rule for a public IPv6 address has no
    // effect while IPv6 is off.
    if (!options.allow_ipv6) rules.push_back({{"ip_cidr", {"::/0"}}, {"action", "reject"}});
    for (auto& r : plan.route_rules) rules.push_back(std::move(r));
    // The final takes whatever no rule matched: directly out in RulesOnly mode, through the proxy
    // otherwise.
    Doc route = {{"rules", std::move(rules)},
                 {"final", plan.mode == model::RouteMode::RulesOnly ? "direct" : "proxy"},
                 {"default_domain_resolver", "dns-local"}};
    if (plan.find_process) route["find_process"] = true;
    // The TUN interface holds the default route, so the engine must bind its own connections to
    // the physical interface or they would loop back into the tunnel.
    if (!options.local_mode) route["auto_detect_interface"] = true;

    std::vector<Doc> outbounds, endpoints;
    place(*node, outbounds, endpoints);
    // The outbound has to exist whenever a rule or the final names "direct". The LAN rule above is
    // one such user, and needs_direct covers those that come from the plan and the mode.
    if (options.bypass_lan || plan.needs_direct) outbounds.push_back({{"type", "direct"}, {"tag", "direct"}});

    Doc doc = {{"log", std::move(*log)},
               {"dns", std::move(dns)},
               {"inbounds", std::move(inbounds)},
               {"route", std::move(route)}};
    put_nodes(doc, std::move(outbounds), std::move(endpoints));

    if (options.clash) {
        if (options.clash->port == 0) return std::unexpected(BuildError{build_error::ZeroPort{"Clash API"}});
        if (options.clash->secret.empty())
            return std::unexpected(BuildError{build_error::EmptyClashSecret{}});
        doc["experimental"] = {{"clash_api",
                                {{"external_controller", fmt::format("127.0.0.1:{}", options.clash->port)},
                                 {"secret", options.clash->secret}}}};
    }
    return doc;
}

// Pair number i gets its own inbound and outbound joined by a rule: a connection to the second
// pair's port enters at check-in-1 and leaves through check-out-1.
std::expected<Doc, BuildError> build_check_config(
    const std::vector<std::pair<model::Proxy, std::uint16_t>>& pairs) {
    // An empty list would leave the final "check-out-0" below without an outbound to name.
    if (pairs.empty()) return std::unexpected(BuildError{build_error::EmptyCheckList{}});
    std::unordered_set<std::uint16_t> ports;
    Doc inbounds = Doc::array();
    Doc rules = Doc::array();
    std::vector<Doc> outbounds, endpoints;
    for (std::size_t i = 0; i < pairs.size(); ++i) {
        const auto& [proxy, port] = pairs[i];
        if (port == 0) return std::unexpected(BuildError{build_error::ZeroPort{"kiểm tra"}});
        // insert reports false for a port already in the set; two inbounds cannot listen on the
        // same one.
        if (!ports.insert(port).second) return std::unexpected(BuildError{build_error::DuplicatePort{port}});
        std::string in_tag = fmt::format("check-in-{}", i);
        std::string out_tag = fmt::format("check-out-{}", i);
        inbounds.push_back(
            {{"type", "mixed"}, {"tag", in_tag}, {"listen", "127.0.0.1"}, {"listen_port", port}});
        auto node = outbound(proxy, out_tag);
        if (!node) return std::unexpected(node.error());
        node->insert("domain_resolver", "dns-local");
        place(*node, outbounds, endpoints);
        rules.push_back({{"inbound", {in_tag}}, {"action", "route"}, {"outbound", out_tag}});
    }
    // This rule has no conditions, so it must stay last. It ends whatever the per-inbound rules
    // did not take, and the final is never used as a silent fallback that would credit one proxy
    // with another's result.
    rules.push_back({{"action", "reject"}});
    // "warn" is one of kLevels, so dereferencing the result of log_json holds as long as that list
    // keeps it.
    Doc doc = {
        {"log", *log_json("warn")},
        {"dns",
         {{"servers", Doc::array({Doc{{"type", "local"}, {"tag", "dns-local"}}})}, {"final", "dns-local"}}},
        {"inbounds", std::move(inbounds)},
        {"route",
         {{"rules", std::move(rules)}, {"final", "check-out-0"}, {"default_domain_resolver", "dns-local"}}},
    };
    put_nodes(doc, std::move(outbounds), std::move(endpoints));
    return doc;
}

}  // namespace kavrel::singbox
