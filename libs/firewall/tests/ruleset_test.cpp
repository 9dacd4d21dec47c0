// The kill switch's nftables text, read without applying it (no root needed).
#include "kavrel/firewall/ruleset.hpp"

#include "kavrel/firewall/firewall.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace kavrel::firewall {
namespace {

// getline drops each newline and yields no empty element after the final one: "a\nb\n" gives two
// lines. The checks that count back from lines.size() rely on this to find the closing drops.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

// Matches a whole line, not a part of it. A missing line is reported with EXPECT, since ASSERT
// cannot be used in a function that returns a value; the result is then lines.size(), one past the
// last valid index, so callers compare it but don't use it as a subscript.
std::size_t index_of(const std::vector<std::string>& lines, const std::string& line) {
    auto it = std::find(lines.begin(), lines.end(), line);
    EXPECT_NE(it, lines.end()) << line;
    return static_cast<std::size_t>(it - lines.begin());
}

// Each case builds one batch and goes through two kinds of check: the listed lines must be present
// or absent as exact text, and then the batch as a whole must keep the order its verdicts depend
// on. The order checks run for every case, with or without the local network.
TEST(BaseRuleset, EveryAllowanceInOneOwnedTableThatDropsTheRest) {
    struct Case {
        std::string name;
        std::string table;
        std::uint32_t mark;
        bool allow_lan;
        std::vector<std::string> present;
        std::vector<std::string> absent;
    };
    // Everything but DNS, which the engine answers itself.
    const std::string lan_out =
        "add rule inet kavrel output ip daddr { 10.0.0.0/8, 172.16.0.0/12, 192.168.0.0/16, 169.254.0.0/16, "
        "224.0.0.0/4, 255.255.255.255/32 } meta l4proto { tcp, udp } th dport != 53 accept comment \"Cho "
        "phép "
        "LAN\"";
    // A destination port exists only for protocols such as TCP and UDP, so the rule that excludes
    // port 53 cannot cover the rest. This companion rule admits the other protocols, ICMPv6 among
    // them.
    const std::string lan6_out_other =
        "add rule inet kavrel output ip6 daddr { fe80::/10, fc00::/7, ff00::/8 } meta l4proto != { tcp, udp "
        "} "
        "accept comment \"Cho phép LAN\"";
    // The incoming side has no port exception: one rule per family accepts whatever a
    // local-network source sends.
    const std::string lan6_in =
        "add rule inet kavrel input ip6 saddr { fe80::/10, fc00::/7, ff00::/8 } accept comment \"Cho phép "
        "LAN\"";
    // The engine's TUN subnets and fake-IP ranges, most of them inside the local network's: only through the
    // TUN interface, with the local network exempt or not.
    const std::string own_v4 =
        "add rule inet kavrel output ip daddr { 172.19.0.1/30, 198.18.0.0/15 } goto tun_only comment \"Chỉ "
        "qua card mạng ảo Kavrel\"";
    const std::string own_v6 =
        "add rule inet kavrel output ip6 daddr { fdfe:dcba:9876::1/126, fc00::/18 } goto tun_only comment "
        "\"Chỉ qua card mạng ảo Kavrel\"";
    // The first two cases differ only in allow_lan: the local-network lines move from absent to
    // present while the engine's own ranges stay present in both. The third changes the table and
    // the mark, showing that neither is fixed in the text and that the mark is padded to eight hex
    // digits.
    const std::vector<Case> cases = {
        {"without the local network",
         "kavrel",
         kEngineMark,
         false,
         {"add table inet kavrel { flags owner; }",
          "add chain inet kavrel output { type filter hook output priority filter; policy drop; }",
          "add chain inet kavrel input { type filter hook input priority filter; policy drop; }",
          "add rule inet kavrel output oif lo accept comment \"Cho phép loopback\"",
          "add rule inet kavrel output meta mark 0x00004b56 accept comment \"Cho phép sing-box\"",
          "add rule inet kavrel input ct state established,related accept comment \"Cho phép sing-box\"",
          "add rule inet kavrel output meta nfproto ipv4 udp sport 68 udp dport 67 accept comment \"Cho phép "
          "DHCP\"",
          "add rule inet kavrel input meta nfproto ipv6 udp sport 547 udp dport 546 accept comment \"Cho "
          "phép DHCP\"",
          "add rule inet kavrel output icmpv6 type { nd-router-solicit, nd-router-advert, "
          "nd-neighbor-solicit, "
          "nd-neighbor-advert, nd-redirect } accept comment \"Cho phép NDP\"",
          own_v4, own_v6},
         {lan_out, lan6_out_other, lan6_in}},
        {"with the local network",
         "kavrel",
         kEngineMark,
         true,
         {lan_out, lan6_out_other, lan6_in, own_v4, own_v6},
         {}},
        {"another table and mark",
         "kavrel_2",
         0x1,
         false,
         {"add table inet kavrel_2 { flags owner; }",
          "add rule inet kavrel_2 output meta mark 0x00000001 accept comment \"Cho phép sing-box\""},
         {"add table inet kavrel { flags owner; }"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto lines = lines_of(base_ruleset(c.table, c.mark, c.allow_lan));
        // The returned index is not needed here; the call is made for the expectation inside it.
        for (const auto& line : c.present) index_of(lines, line);
        for (const auto& line : c.absent) EXPECT_EQ(std::count(lines.begin(), lines.end(), line), 0) << line;

        // One batch, all in our own table, no line twice.
        const std::string t = "inet " + c.table + " ";
        // The space that ends t keeps a longer table name from passing for a shorter one: "inet
        // kavrel " is not found in a line for kavrel_2.
        for (const auto& line : lines)
            EXPECT_TRUE(line.starts_with("add ") && line.find(t) != std::string::npos) << line;
        // A set keeps one copy of equal lines, so the sizes match only when no line repeats.
        EXPECT_EQ(std::set<std::string>(lines.begin(), lines.end()).size(), lines.size());
        // Six is two address families times three rules: output other than TCP and UDP, output
        // over TCP and UDP except port 53, and input.
        EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                                [](const std::string& l) { return l.ends_with("\"Cho phép LAN\""); }),
                  c.allow_lan ? 6 : 0);

        // The table and chains come first; the TUN chains are reached before the closing drops, which end
        // the batch.
        EXPECT_EQ(lines.front(), "add table " + t + "{ flags owner; }");
        auto tun_out = index_of(lines, "add rule " + t + "output jump tun_out");
        auto tun_in = index_of(lines, "add rule " + t + "input jump tun_in");
        // The size is unsigned, so subtracting 2 from a shorter list would wrap round to a huge
        // index; ASSERT ends the test before that.
        ASSERT_GE(lines.size(), 2u);
        EXPECT_EQ(lines[lines.size() - 2], "add rule " + t + "output drop comment \"Chặn mọi kết nối khác\"");
        EXPECT_EQ(lines[lines.size() - 1], "add rule " + t + "input drop comment \"Chặn mọi kết nối khác\"");
        // A drop ends the evaluation of a packet, so a jump placed after it would never be taken.
        // A packet that no rule in the jumped-to chain accepts returns and meets the drop.
        EXPECT_LT(tun_out, lines.size() - 2);
        EXPECT_LT(tun_in, lines.size() - 2);
        // A jump must name a chain that exists, so the chain is added earlier in the batch.
        EXPECT_LT(index_of(lines, "add chain " + t + "tun_out"), tun_out);
        EXPECT_LT(index_of(lines, "add chain " + t + "tun_in"), tun_in);

        // The engine's own ranges are sent to the TUN chain right after the engine's mark, before any other
        // allowance can take them out another way.
        auto own = std::find_if(lines.begin(), lines.end(), [](const std::string& l) {
            return l.find("goto tun_only") != std::string::npos;
        });
        // The lines around this position are read by subscript below, so the test cannot go on
        // without a match.
        ASSERT_NE(own, lines.end());
        auto own_at = static_cast<std::size_t>(own - lines.begin());
        EXPECT_LT(index_of(lines, "add chain " + t + "tun_only"), own_at);
        // This neighbour belongs to the input chain, so within the output chain the goto still
        // comes directly after the accept for the engine's mark.
        EXPECT_EQ(
            lines[own_at - 1],
            "add rule " + t + "input ct state established,related accept comment \"Cho phép sing-box\"");
        // One goto per address family, side by side, and the DHCP rules start right behind them.
        EXPECT_NE(lines[own_at + 1].find("goto tun_only"), std::string::npos);
        EXPECT_NE(lines[own_at + 2].find("\"Cho phép DHCP\""), std::string::npos);
    }
}

// The text is compared in full, so an extra line or a changed order fails too. Every expected
// batch opens with the flushes, which is how a new index replaces the earlier one instead of being
// added beside it.
TEST(TunRuleset, ReplacesTheAllowedInterface) {
    const std::string closed =
        "flush chain inet kavrel tun_out\n"
        "flush chain inet kavrel tun_in\n"
        "flush chain inet kavrel tun_only\n";
    struct Case {
        std::uint32_t index;
        bool allow_lan;
        std::string text;
    };
    // 4294967295 is 2^32 - 1, the largest index the parameter can hold; it must be printed
    // unsigned, not as -1.
    const Case cases[] = {
        {7, false,
         closed +
             "add rule inet kavrel tun_out meta oif 7 accept comment \"Cho phép card mạng ảo Kavrel\"\n"
             "add rule inet kavrel tun_in meta iif 7 accept comment \"Cho phép card mạng ảo Kavrel\"\n"
             "add rule inet kavrel tun_only meta oif 7 accept comment \"Cho phép card mạng ảo Kavrel\"\n"},
        {4294967295u, false,
         closed + "add rule inet kavrel tun_out meta oif 4294967295 accept comment \"Cho phép card mạng ảo "
                  "Kavrel\"\n"
                  "add rule inet kavrel tun_in meta iif 4294967295 accept comment \"Cho phép card mạng ảo "
                  "Kavrel\"\n"
                  "add rule inet kavrel tun_only meta oif 4294967295 accept comment \"Cho phép card mạng ảo "
                  "Kavrel\"\n"},
        // DNS to the local network, which the base allowance leaves out, while the engine runs.
        {7, true,
         closed +
             "add rule inet kavrel tun_out meta oif 7 accept comment \"Cho phép card mạng ảo Kavrel\"\n"
             "add rule inet kavrel tun_in meta iif 7 accept comment \"Cho phép card mạng ảo Kavrel\"\n"
             "add rule inet kavrel tun_only meta oif 7 accept comment \"Cho phép card mạng ảo Kavrel\"\n"
             "add rule inet kavrel tun_out ip daddr { 10.0.0.0/8, 172.16.0.0/12, 192.168.0.0/16, "
             "169.254.0.0/16, 224.0.0.0/4, 255.255.255.255/32 } meta l4proto { tcp, udp } th dport 53 accept "
             "comment \"Cho phép LAN\"\n"
             "add rule inet kavrel tun_out ip6 daddr { fe80::/10, fc00::/7, ff00::/8 } meta l4proto { tcp, "
             "udp } th dport 53 accept comment \"Cho phép LAN\"\n"},
    };
    for (const auto& c : cases) EXPECT_EQ(tun_ruleset("kavrel", c.index, c.allow_lan), c.text) << c.index;
    // The closing batch is the same flushes with nothing after them. The DNS rules sit in tun_out,
    // so emptying that chain withdraws them along with the interface.
    EXPECT_EQ(closed_tun_ruleset("kavrel"), closed);
}

}  // namespace
}  // namespace kavrel::firewall
