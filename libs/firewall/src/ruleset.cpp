#include "kavrel/firewall/ruleset.hpp"

#include <fmt/format.h>

#include <utility>

#include "kavrel/singbox/config.hpp"

namespace kavrel::firewall {

namespace {

// The local network as the kill switch exempts it: private, link-local, multicast and broadcast ranges.
constexpr std::string_view kLanV4 =
    "10.0.0.0/8, 172.16.0.0/12, 192.168.0.0/16, 169.254.0.0/16, 224.0.0.0/4, 255.255.255.255/32";
constexpr std::string_view kLanV6 = "fe80::/10, fc00::/7, ff00::/8";
constexpr int kDnsPort = 53;

// The engine's own ranges, per family: they leave only through the TUN interface. Most lie inside the local
// network's ranges, and once the engine is gone its routes are too, so without this a program's packets to
// them would take the physical link. nftables clears the host bits of the interface addresses.
struct OwnRanges {
    std::string_view family, tun, fake_ip;
};
constexpr OwnRanges kOwnRanges[] = {
    {"ip", singbox::kTunAddressV4, singbox::kFakeIpRangeV4},
    {"ip6", singbox::kTunAddressV6, singbox::kFakeIpRangeV6},
};

// Router and neighbour solicitations and advertisements and redirects (ICMPv6 133 to 137). The kernel
// sends them without a socket, so nothing else would let them through. ARP is not seen by inet tables.
constexpr std::string_view kNdpTypes =
    "nd-router-solicit, nd-router-advert, nd-neighbor-solicit, nd-neighbor-advert, nd-redirect";

}  // namespace

std::string base_ruleset(const std::string& table, std::uint32_t mark, bool allow_lan) {
    const std::string t = "inet " + table;
    std::string out;
    auto add = [&out](std::string line) {
        out += line;
        out += '\n';
    };
    // Owner: the kernel deletes the table when the netlink socket that made it closes, whatever the cause.
    add(fmt::format("add table {} {{ flags owner; }}", t));
    add(fmt::format("add chain {} output {{ type filter hook output priority filter; policy drop; }}", t));
    add(fmt::format("add chain {} input {{ type filter hook input priority filter; policy drop; }}", t));
    add(fmt::format("add chain {} tun_out", t));
    add(fmt::format("add chain {} tun_in", t));
    add(fmt::format("add chain {} tun_only", t));

    add(fmt::format("add rule {} output oif lo accept comment \"Cho phép loopback\"", t));
    add(fmt::format("add rule {} input iif lo accept comment \"Cho phép loopback\"", t));
    add(fmt::format("add rule {} output meta mark 0x{:08x} accept comment \"Cho phép sing-box\"", t, mark));
    // Packet filtering sees every packet, not only a connection's first: replies of the flows let out above
    // come back through this rule.
    add(fmt::format("add rule {} input ct state established,related accept comment \"Cho phép sing-box\"",
                    t));

    // goto: a packet the TUN chain does not accept meets the output chain's policy, whatever follows here.
    for (const auto& own : kOwnRanges)
        add(fmt::format(
            "add rule {} output {} daddr {{ {}, {} }} goto tun_only comment \"Chỉ qua card mạng ảo Kavrel\"",
            t, own.family, own.tun, own.fake_ip));

    add(fmt::format(
        "add rule {} output meta nfproto ipv4 udp sport 68 udp dport 67 accept comment \"Cho phép DHCP\"",
        t));
    add(fmt::format(
        "add rule {} input meta nfproto ipv4 udp sport 67 udp dport 68 accept comment \"Cho phép DHCP\"", t));
    add(fmt::format(
        "add rule {} output meta nfproto ipv6 udp sport 546 udp dport 547 accept comment \"Cho phép DHCP\"",
        t));
    add(fmt::format(
        "add rule {} input meta nfproto ipv6 udp sport 547 udp dport 546 accept comment \"Cho phép DHCP\"",
        t));
    add(fmt::format("add rule {} output icmpv6 type {{ {} }} accept comment \"Cho phép NDP\"", t, kNdpTypes));
    add(fmt::format("add rule {} input icmpv6 type {{ {} }} accept comment \"Cho phép NDP\"", t, kNdpTypes));

    // DNS is no part of the local network's base allowance: with the engine gone, names must not reach a
    // resolver on the local network (and the provider behind it). While the engine runs the TUN chains let it
    // through (tun_ruleset): it answers programs' own questions itself, but a resolver service bound to the
    // outer interface asks past it, on the engine's behalf too.
    if (allow_lan) {
        for (auto [family, lan] : {std::pair{"ip", kLanV4}, std::pair{"ip6", kLanV6}}) {
            add(fmt::format(
                "add rule {} output {} daddr {{ {} }} meta l4proto != {{ tcp, udp }} accept comment "
                "\"Cho phép LAN\"",
                t, family, lan));
            add(
                fmt::format("add rule {} output {} daddr {{ {} }} meta l4proto {{ tcp, udp }} th dport != {} "
                            "accept comment \"Cho phép LAN\"",
                            t, family, lan, kDnsPort));
            add(fmt::format("add rule {} input {} saddr {{ {} }} accept comment \"Cho phép LAN\"", t, family,
                            lan));
        }
    }

    add(fmt::format("add rule {} output jump tun_out", t));
    add(fmt::format("add rule {} input jump tun_in", t));
    add(fmt::format("add rule {} output drop comment \"Chặn mọi kết nối khác\"", t));
    add(fmt::format("add rule {} input drop comment \"Chặn mọi kết nối khác\"", t));
    return out;
}

std::string tun_ruleset(const std::string& table, std::uint32_t ifindex, bool allow_lan) {
    const std::string t = "inet " + table;
    std::string out = closed_tun_ruleset(table);
    out += fmt::format(
        "add rule {0} tun_out meta oif {1} accept comment \"Cho phép card mạng ảo Kavrel\"\n"
        "add rule {0} tun_in meta iif {1} accept comment \"Cho phép card mạng ảo Kavrel\"\n"
        "add rule {0} tun_only meta oif {1} accept comment \"Cho phép card mạng ảo Kavrel\"\n",
        t, ifindex);
    if (allow_lan) {
        for (auto [family, lan] : {std::pair{"ip", kLanV4}, std::pair{"ip6", kLanV6}})
            out += fmt::format(
                "add rule {} tun_out {} daddr {{ {} }} meta l4proto {{ tcp, udp }} th dport {} accept "
                "comment \"Cho phép LAN\"\n",
                t, family, lan, kDnsPort);
    }
    return out;
}

std::string closed_tun_ruleset(const std::string& table) {
    return fmt::format(
        "flush chain inet {0} tun_out\nflush chain inet {0} tun_in\nflush chain inet {0} tun_only\n", table);
}

}  // namespace kavrel::firewall
