// The leak test's findings and notes for each situation.
#include <gtest/gtest.h>

#include "kavrel/core/connect/leak_test.hpp"

namespace kavrel::core::test {
namespace {

// Feeds build_leak_report a table of connection states, settings and lookup results, and checks
// each field and the order of the notes. The report takes the state and mode from the status, the
// kill switch and IPv6 choice from the settings, and the addresses from the caller. The exit,
// expected and IPv6 addresses come back unchanged even when the connection is down, but then no
// verdict is drawn from them. A second test pins the JSON text of the report and of a looked-up
// address.
TEST(LeakReport, NotesTable) {
    struct Case {
        std::string name;
        ConnState state;
        ConnMode mode;
        bool kill_switch;
        Ipv6Choice ipv6_choice;
        std::optional<std::string> exit, expected, ipv6, lookup_error;
        // Empty means no verdict. The match needs a working connection and both addresses; the
        // leak needs a working connection and IPv6 set to Block, and is then true exactly when an
        // IPv6 address was found.
        std::optional<bool> matches, leak;
        // True in the connected and reconnecting rows that use Tun, false for the system proxy and
        // whenever the connection is down.
        bool dns;
        std::vector<std::string_view> notes;
    };
    const std::string a = "203.0.113.7", b = "198.51.100.9", v6 = "2001:db8::1";
    // The kill switch note appears for Tun alone: the system proxy row has the switch off as well
    // and does not get it. A failed lookup puts its own error text where the match note would
    // stand, but in the Error state the text "x" is left out.
    const std::vector<Case> cases = {
        {"disconnected",
         ConnState::Disconnected,
         ConnMode::Tun,
         true,
         Ipv6Choice::Block,
         a,
         b,
         v6,
         std::nullopt,
         std::nullopt,
         std::nullopt,
         false,
         {kNoteNotConnected, kNoteWebRtc}},
        {"error state counts as down",
         ConnState::Error,
         ConnMode::Tun,
         true,
         Ipv6Choice::Block,
         a,
         a,
         {},
         "x",
         std::nullopt,
         std::nullopt,
         false,
         {kNoteNotConnected, kNoteWebRtc}},
        {"tun, all well",
         ConnState::Connected,
         ConnMode::Tun,
         true,
         Ipv6Choice::Block,
         a,
         a,
         {},
         {},
         true,
         false,
         true,
         {kNoteMatch, kNoteWebRtc}},
        {"tun, kill switch off, v6 leak, mismatch",
         ConnState::Reconnecting,
         ConnMode::Tun,
         false,
         Ipv6Choice::Block,
         a,
         b,
         v6,
         {},
         false,
         true,
         true,
         {kNoteMismatch, kNoteIpv6Leak, kNoteKillSwitchOff, kNoteWebRtc}},
        {"system proxy, never checked",
         ConnState::Connected,
         ConnMode::SystemProxy,
         false,
         Ipv6Choice::Block,
         a,
         {},
         {},
         {},
         std::nullopt,
         false,
         false,
         {kNoteExpectedUnknown, kNoteSystemProxy, kNoteWebRtc}},
        {"v6 allowed",
         ConnState::Connected,
         ConnMode::SystemProxy,
         true,
         Ipv6Choice::Allow,
         a,
         a,
         v6,
         {},
         true,
         std::nullopt,
         false,
         {kNoteMatch, kNoteSystemProxy, kNoteWebRtc}},
        {"lookup failed, expected known",
         ConnState::Connected,
         ConnMode::Tun,
         true,
         Ipv6Choice::Block,
         {},
         a,
         {},
         "Không tra được IP ra: lỗi mạng",
         std::nullopt,
         false,
         true,
         {"Không tra được IP ra: lỗi mạng", kNoteWebRtc}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Status st;
        st.state = c.state;
        st.mode = c.mode;
        st.proxy_id = 1;
        Settings s;
        s.kill_switch = c.kill_switch;
        s.ipv6 = c.ipv6_choice;
        CurrentIp exit;
        exit.ip = c.exit;
        exit.error = c.lookup_error;
        LeakReport r = build_leak_report(st, s, exit, c.ipv6, c.expected);
        EXPECT_EQ(r.exit_ip, c.exit);
        EXPECT_EQ(r.expected_ip, c.expected);
        EXPECT_EQ(r.ipv6_address, c.ipv6);
        EXPECT_EQ(r.ip_matches_proxy, c.matches);
        EXPECT_EQ(r.ipv6_leak, c.leak);
        EXPECT_EQ(r.dns_via_proxy, c.dns);
        // Notes are compared as a list, so their order counts: the address result comes first and
        // the WebRTC note last.
        EXPECT_EQ(r.notes, std::vector<std::string>(c.notes.begin(), c.notes.end()));
    }
}

TEST(LeakReport, Json) {
    LeakReport r;
    r.exit_ip = "203.0.113.7";
    // A false verdict must be written as false, while the unset ipv6Leak beside it becomes null;
    // the two mean different things to a reader.
    r.ip_matches_proxy = false;
    r.notes = {"a"};
    EXPECT_EQ(leak_report_to_json(r),
              R"({"exitIp":"203.0.113.7","expectedIp":null,"ipMatchesProxy":false,"ipv6Leak":null,)"
              R"("ipv6Address":null,"dnsViaProxy":false,"notes":["a"]})");
    CurrentIp ip;
    ip.ip = "1.2.3.4";
    ip.error = std::nullopt;
    EXPECT_EQ(current_ip_to_json(ip),
              R"({"ip":"1.2.3.4","countryCode":null,"country":null,"city":null,"org":null,"error":null})");
}

}  // namespace
}  // namespace kavrel::core::test
