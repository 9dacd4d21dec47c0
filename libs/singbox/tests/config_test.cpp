/*
 * Pins the JSON that build_config, build_check_config and log_json produce, and the error they
 * return when they refuse their input. Small helpers supply a proxy and a baseline RunOptions;
 * tests change a few options, build a document and compare the whole tree or selected pieces. Many
 * checks index arrays by position, so the order of inbounds, DNS servers and route rules is part
 * of what is fixed here. Refusal cases often carry two faults at once, which shows which check
 * runs first.
 */
#include "kavrel/singbox/config.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kavrel::singbox {
namespace {

using json::Doc;
namespace p = model::protocol;

// The name "S" is what InvalidProxy errors quote, while the written outbound carries a tag such as
// "proxy" instead. Passing port 0 or a blank server gives a proxy that the builders refuse.
model::Proxy socks(std::string server = "203.0.113.5", std::uint16_t port = 1080) {
    return model::Proxy{"S", std::move(server), port, p::Socks5{}};
}

// This proxy is written under "endpoints" rather than "outbounds", so it lets tests check that
// "outbounds" disappears when nothing else fills it.
model::Proxy wireguard() {
    return model::Proxy{
        "W", "203.0.113.9", 51820,
        p::WireGuard{"priv", "pub", std::nullopt, {"10.0.0.2/32"}, std::nullopt, std::nullopt}};
}

// Baseline for whole-machine mode. The TUN name and the Clash pair are both valid, so a test that
// breaks one option sees the error of that option and no other.
RunOptions tun_options() {
    RunOptions o;
    o.tun_interface = "Kavrel";
    o.clash = ClashApi{9090, "0123456789abcdef0123456789abcdef"};
    return o;
}

TEST(BuildConfig, WholeMachineDocumentIsExactlyAsExpected) {
    auto got = build_config(socks(), tun_options());
    ASSERT_TRUE(got) << to_text(got.error());
    Doc want = Doc::parse(R"({
      "dns": {"final": "dns-remote",
              "servers": [{"tag": "dns-local", "type": "local"},
                          {"detour": "proxy", "path": "/dns-query", "server": "1.1.1.1", "tag": "dns-remote",
                           "type": "https"}],
              "strategy": "ipv4_only"},
      "experimental": {"clash_api": {"external_controller": "127.0.0.1:9090",
                                     "secret": "0123456789abcdef0123456789abcdef"}},
      "inbounds": [{"address": ["172.19.0.1/30"], "auto_route": true, "interface_name": "Kavrel", "stack": "mixed",
                    "strict_route": true, "tag": "tun-in", "type": "tun"},
                   {"listen": "127.0.0.1", "listen_port": 2080, "tag": "mixed-in", "type": "mixed"}],
      "log": {"level": "warn", "timestamp": true},
      "outbounds": [{"domain_resolver": "dns-local", "server": "203.0.113.5", "server_port": 1080, "tag": "proxy",
                     "type": "socks", "version": "5"},
                    {"tag": "direct", "type": "direct"}],
      "route": {"auto_detect_interface": true, "default_domain_resolver": "dns-local", "final": "proxy",
                "rules": [{"action": "sniff"},
                          {"action": "hijack-dns", "mode": "or", "rules": [{"protocol": "dns"}, {"port": 53}],
                           "type": "logical"},
                          {"action": "reject",
                           "ip_cidr": ["172.19.0.0/30", "198.18.0.0/15", "fdfe:dcba:9876::/126", "fc00::/18"]},
                          {"action": "route", "ip_is_private": true, "outbound": "direct"},
                          {"action": "reject", "ip_cidr": ["::/0"]}]}
    })");
    EXPECT_EQ(*got, want) << got->dump(2);
}

// Comparing parsed trees does not show the order in which keys are written, so this test looks at
// the dumped text instead.
TEST(BuildConfig, WrittenKeysAreInByteOrderAtEveryLevel) {
    auto got = build_config(socks(), tun_options());
    ASSERT_TRUE(got);
    std::string text = json::dump(*got);
    EXPECT_TRUE(
        text.starts_with(R"({"dns":{"final":"dns-remote","servers":[{"tag":"dns-local","type":"local"},)"))
        << text;
    // A missing left-hand key makes find return npos, the largest size_t, so the comparison fails
    // instead of passing by accident.
    EXPECT_LT(text.find("\"experimental\""), text.find("\"inbounds\""));
    EXPECT_LT(text.find("\"log\""), text.find("\"outbounds\""));
}

// `name` becomes part of the GoogleTest test name, so it must be unique and use only letters,
// digits and underscores.
struct ErrorCase {
    std::string name;
    RunOptions options;
    model::Proxy proxy;
    BuildError error;
};

class BuildConfigRefuses : public testing::TestWithParam<ErrorCase> {};

// build_config returns one error, not a list, so a case with two faults reveals which check comes
// first. Chained together, the cases fix this order: mixed port, log level, routing, proxy, TUN
// name, remote DNS, Clash port, Clash secret. Moving a check in build_config breaks the case that
// joins it to its neighbour.
TEST_P(BuildConfigRefuses, ReportsTheFirstFailureInStepOrder) {
    const auto& c = GetParam();
    auto got = build_config(c.proxy, c.options);
    ASSERT_FALSE(got) << got->dump();
    EXPECT_EQ(got.error(), c.error) << to_text(got.error());
}

std::vector<ErrorCase> error_cases() {
    using namespace build_error;
    std::vector<ErrorCase> cases;
    // Starts from a fresh tun_options() for each case, so a change made for one case cannot leak
    // into the next.
    auto add = [&](std::string name, auto change, model::Proxy proxy, BuildError error) {
        RunOptions o = tun_options();
        change(o);
        cases.push_back({std::move(name), o, std::move(proxy), std::move(error)});
    };
    // A Domain rule with an empty value makes routing.compile() fail, which is the routing fault
    // used by the ordering cases below.
    auto bad_routing = [](RunOptions& o) {
        o.routing.rules = {
            model::RouteRule{"r1", true, model::RuleKind::Domain, "", model::RuleAction::Proxy}};
    };
    add(
        "zero_mixed_before_log",
        [](RunOptions& o) {
            o.mixed_port = 0;
            o.log_level = "x";
        },
        socks(), ZeroPort{"mixed"});
    add(
        "log_capital", [](RunOptions& o) { o.log_level = "Warn"; }, socks(), InvalidLogLevel{"Warn"});
    add(
        "log_empty", [](RunOptions& o) { o.log_level = ""; }, socks(), InvalidLogLevel{""});
    add(
        "log_before_routing",
        [&](RunOptions& o) {
            o.log_level = "x";
            bad_routing(o);
        },
        socks(), InvalidLogLevel{"x"});
    {
        // Built without `add` because the expected text comes from compile() itself: the case
        // checks the order and the wrapping in InvalidRouting, not the wording. The proxy has an
        // empty server and port 0, yet the routing error is the one reported.
        RunOptions o = tun_options();
        bad_routing(o);
        auto err = o.routing.compile();
        cases.push_back(
            {"routing_before_proxy", o, socks("", 0), InvalidRouting{model::to_text(err.error())}});
    }
    // The name "a b" is refused on its own because of the space, but port 0 in the proxy is found
    // earlier.
    add(
        "proxy_before_tun", [](RunOptions& o) { o.tun_interface = "a b"; }, socks("h", 0),
        InvalidProxy{"S", "cổng bằng 0"});
    // Sixteen characters is one more than the longest accepted name; the test with a 15-character
    // name covers the other side of the limit.
    add(
        "tun_16", [](RunOptions& o) { o.tun_interface = std::string(16, 'a'); }, socks(),
        InvalidTunName{std::string(16, 'a')});
    add(
        "tun_32", [](RunOptions& o) { o.tun_interface = std::string(32, 'a'); }, socks(),
        InvalidTunName{std::string(32, 'a')});
    // An empty name is an error, unlike a tun_interface left at its default, which
    // NoClashPairNoExperimental shows being accepted.
    add(
        "tun_empty", [](RunOptions& o) { o.tun_interface = ""; }, socks(), InvalidTunName{""});
    add(
        "tun_dot", [](RunOptions& o) { o.tun_interface = "tun.0"; }, socks(), InvalidTunName{"tun.0"});
    add(
        "tun_before_dns",
        [](RunOptions& o) {
            o.tun_interface = "a b";
            o.dns_remote = "";
        },
        socks(), InvalidTunName{"a b"});
    // The unsupported scheme is reported although the Clash port is 0 as well. The carried detail
    // holds both the reason and the address as given.
    add(
        "dns_before_clash",
        [](RunOptions& o) {
            o.dns_remote = "doh://x";
            o.clash->port = 0;
        },
        socks(), InvalidRemoteDns{"kiểu không hỗ trợ (doh://x)"});
    add(
        "clash_port_before_secret",
        [](RunOptions& o) {
            o.clash = ClashApi{0, ""};
        },
        socks(), ZeroPort{"Clash API"});
    add(
        "clash_secret", [](RunOptions& o) { o.clash->secret = ""; }, socks(), EmptyClashSecret{});
    return cases;
}

// The lambda names each instance after its case, so a failure shows "tun_16" rather than an index.
INSTANTIATE_TEST_SUITE_P(Order, BuildConfigRefuses, testing::ValuesIn(error_cases()),
                         [](const auto& info) { return info.param.name; });

TEST(BuildConfig, TunNameOf15IsAcceptedAndLocalModeIgnoresABadOne) {
    RunOptions o = tun_options();
    // 6 + 7 + 2 = 15 characters, the longest accepted length, mixing a letter, underscores, a
    // hyphen and a digit.
    o.tun_interface = std::string(6, 'K') + std::string(7, '_') + "-9";
    auto got = build_config(socks(), o);
    ASSERT_TRUE(got);
    EXPECT_EQ((*got)["inbounds"][0]["interface_name"], *o.tun_interface);

    // Local mode writes no TUN inbound, so a name with a space and a dot no longer causes a
    // refusal. The mixed inbound then moves from index 1 to index 0, and auto_detect_interface is
    // left out of the route.
    o.local_mode = true;
    o.tun_interface = "bad name.";
    got = build_config(socks(), o);
    ASSERT_TRUE(got) << to_text(got.error());
    ASSERT_EQ((*got)["inbounds"].size(), 1u);
    EXPECT_EQ((*got)["inbounds"][0]["type"], "mixed");
    EXPECT_FALSE((*got)["route"].contains("auto_detect_interface"));
}

TEST(BuildConfig, Ipv6AllowedOpensEveryIpv6Piece) {
    RunOptions o = tun_options();
    o.allow_ipv6 = true;
    o.fake_ip = true;
    auto got = build_config(socks(), o);
    ASSERT_TRUE(got);
    EXPECT_EQ((*got)["inbounds"][0]["address"], (Doc{"172.19.0.1/30", "fdfe:dcba:9876::1/126"}));
    EXPECT_FALSE((*got)["dns"].contains("strategy"));
    // With IPv6 allowed, the catch-all reject must be gone. The contains check comes first because
    // reading a missing key from a const document is not allowed, and Doc{"::/0"} is a one-element
    // array, the shape ip_cidr has in the document.
    for (const auto& r : (*got)["route"]["rules"])
        EXPECT_FALSE(r.contains("ip_cidr") && r["ip_cidr"] == Doc{"::/0"}) << r.dump();
    // Index 2 follows dns-local and dns-remote: the fake-IP server is appended, so the positions
    // of the first two do not change.
    EXPECT_EQ((*got)["dns"]["servers"][2], (Doc{{"type", "fakeip"},
                                                {"tag", "dns-fakeip"},
                                                {"inet4_range", "198.18.0.0/15"},
                                                {"inet6_range", "fc00::/18"}}));
}

TEST(BuildConfig, FakeIpRuleComesAfterThePlanRules) {
    RunOptions o = tun_options();
    o.fake_ip = true;
    auto got = build_config(socks(), o);
    ASSERT_TRUE(got);
    EXPECT_EQ((*got)["dns"]["rules"],
              Doc::parse(R"([{"action":"route","query_type":["A","AAAA"],"server":"dns-fakeip"}])"));
    // Without allow_ipv6 the server gets no IPv6 range, even though the DNS rule still lists AAAA
    // queries.
    EXPECT_FALSE((*got)["dns"]["servers"][2].contains("inet6_range"));

    // A direct domain rule also yields a DNS rule that sends the name to dns-local. It must
    // precede the fake-IP rule: rules are tried in order, and the A/AAAA rule would otherwise
    // catch lan.example first and answer with a fake address.
    o.routing.rules = {
        model::RouteRule{"r", true, model::RuleKind::Domain, "lan.example", model::RuleAction::Direct}};
    got = build_config(socks(), o);
    ASSERT_TRUE(got);
    ASSERT_EQ((*got)["dns"]["rules"].size(), 2u);
    EXPECT_EQ((*got)["dns"]["rules"][0]["server"], "dns-local");
    EXPECT_EQ((*got)["dns"]["rules"][1]["server"], "dns-fakeip");
}

TEST(BuildConfig, NoLanBypassAndNoDirectRuleMeansNoDirectOutbound) {
    RunOptions o = tun_options();
    o.bypass_lan = false;
    auto got = build_config(socks(), o);
    ASSERT_TRUE(got);
    EXPECT_EQ((*got)["outbounds"].size(), 1u);
    // The four left are sniff, hijack-dns, the reject of the engine's own ranges and the IPv6
    // reject; only the private-address route has gone.
    EXPECT_EQ((*got)["route"]["rules"].size(), 4u);

    // The WireGuard proxy goes to "endpoints" and no direct outbound is needed, so the "outbounds"
    // key is absent rather than an empty array. The endpoint still gets the "proxy" tag, which
    // keeps references to that tag valid.
    got = build_config(wireguard(), o);
    ASSERT_TRUE(got);
    EXPECT_FALSE(got->contains("outbounds"));
    ASSERT_EQ((*got)["endpoints"].size(), 1u);
    EXPECT_EQ((*got)["endpoints"][0]["tag"], "proxy");
    EXPECT_EQ((*got)["endpoints"][0]["domain_resolver"], "dns-local");
}

TEST(BuildConfig, PlanPiecesLandInTheirPlaces) {
    RunOptions o = tun_options();
    o.bypass_lan = false;
    // RulesOnly makes "direct" the final outbound, so the direct outbound must be written even
    // though bypass_lan is off and no rule is direct.
    o.routing.mode = model::RouteMode::RulesOnly;
    // An App rule becomes a regex on the process path, here "/curl$", so it matches an executable
    // called exactly curl in any directory. It also switches find_process on.
    o.routing.rules = {model::RouteRule{"r", true, model::RuleKind::App, "curl", model::RuleAction::Proxy}};
    auto got = build_config(socks(), o);
    ASSERT_TRUE(got);
    EXPECT_EQ((*got)["route"]["final"], "direct");
    EXPECT_EQ((*got)["route"]["find_process"], true);
    EXPECT_EQ((*got)["route"]["rules"].back(),
              (Doc{{"action", "route"}, {"process_path_regex", {"/curl$"}}, {"outbound", "proxy"}}));
    EXPECT_EQ((*got)["outbounds"].back(), (Doc{{"tag", "direct"}, {"type", "direct"}}));
}

// In whole-machine mode the TUN interface's subnets and the fake-IP ranges are refused right after DNS is
// taken over, ahead of everything that could send them direct: the private-address rule of "bypass LAN", the
// user's direct rules and a direct final. Local mode has no tunnel: there the same ranges may be a real
// network (a container bridge in 172.16.0.0/12, say) and follow the rules like any other.
TEST(BuildConfig, TheEnginesOwnRangesAreRefusedAheadOfEveryDirectRoute) {
    // The same four ranges are expected in every tunnel case below, whether or not IPv6 and fake
    // IP are enabled.
    const Doc own = {{"action", "reject"},
                     {"ip_cidr", {"172.19.0.0/30", "198.18.0.0/15", "fdfe:dcba:9876::/126", "fc00::/18"}}};
    struct Case {
        std::string name;
        bool local_mode, allow_ipv6, bypass_lan, fake_ip;
        model::RouteMode mode;
    };
    const Case cases[] = {
        {"bypass_lan", false, false, true, false, model::RouteMode::All},
        {"ipv6_bypass_lan_fake_ip", false, true, true, true, model::RouteMode::All},
        {"rules_only", false, true, false, false, model::RouteMode::RulesOnly},
        {"nothing_direct", false, false, false, false, model::RouteMode::All},
        {"local_mode", true, false, true, false, model::RouteMode::All},
    };
    for (const auto& c : cases) {
        RunOptions o = tun_options();
        o.local_mode = c.local_mode;
        o.allow_ipv6 = c.allow_ipv6;
        o.bypass_lan = c.bypass_lan;
        o.fake_ip = c.fake_ip;
        o.routing.mode = c.mode;
        o.routing.rules = {
            model::RouteRule{"r", true, model::RuleKind::Ip, "172.16.0.0/12", model::RuleAction::Direct}};
        auto got = build_config(socks(), o);
        ASSERT_TRUE(got) << c.name;
        const auto& rules = (*got)["route"]["rules"];
        // rules.size() stands for "not found", because no valid index can equal it; the local-mode
        // branch relies on that.
        std::size_t own_at = rules.size();
        for (std::size_t i = 0; i < rules.size(); ++i)
            if (rules[i] == own) own_at = i;
        if (c.local_mode) {
            EXPECT_EQ(own_at, rules.size()) << c.name;
            continue;
        }
        // Index 2 is right behind sniff at 0 and hijack-dns at 1. The loop then confirms that
        // neither of those routes traffic; value() yields "" for a rule without an action instead
        // of failing.
        EXPECT_EQ(own_at, 2u) << c.name << ": " << rules.dump();
        for (std::size_t i = 0; i < own_at; ++i) EXPECT_NE(rules[i].value("action", ""), "route") << c.name;
    }
}

TEST(BuildConfig, SystemProxyFlagOnlyInLocalMode) {
    RunOptions o = tun_options();
    o.apply_system_proxy = true;
    auto got = build_config(socks(), o);
    ASSERT_TRUE(got);
    // The mixed inbound is at index 1 here because the TUN inbound comes first; in local mode
    // below it is at index 0.
    EXPECT_FALSE((*got)["inbounds"][1].contains("set_system_proxy"));
    o.local_mode = true;
    got = build_config(socks(), o);
    ASSERT_TRUE(got);
    EXPECT_EQ((*got)["inbounds"][0]["set_system_proxy"], true);
    // Switching the flag off removes the key altogether instead of writing false.
    o.apply_system_proxy = false;
    got = build_config(socks(), o);
    ASSERT_TRUE(got);
    EXPECT_FALSE((*got)["inbounds"][0].contains("set_system_proxy"));
}

TEST(BuildConfig, NoClashPairNoExperimental) {
    RunOptions o;
    auto got = build_config(socks(), o);
    ASSERT_TRUE(got);
    EXPECT_FALSE(got->contains("experimental"));
}

TEST(LogJson, AcceptsExactlyTheSevenLevels) {
    for (std::string level : {"trace", "debug", "info", "warn", "error", "fatal", "panic"})
        EXPECT_EQ(log_json(level), (Doc{{"level", level}, {"timestamp", true}}));
    // Levels match exactly: upper case, the synonym "warning" and a leading space are all refused,
    // and the error carries the text untrimmed.
    for (std::string level : {"", "WARN", "warning", " warn"})
        EXPECT_EQ(log_json(level).error(), BuildError{build_error::InvalidLogLevel{level}});
}

using Pairs = std::vector<std::pair<model::Proxy, std::uint16_t>>;

TEST(BuildCheckConfig, OneProxyRoutesItsPortAndRejectsTheRest) {
    auto got = build_check_config({{socks(), 30001}});
    ASSERT_TRUE(got) << to_text(got.error());
    // The bare reject has no conditions, so it takes whatever the inbound rule did not match and
    // nothing falls through to "final", which still names an existing outbound.
    Doc want = Doc::parse(R"({
      "dns": {"final": "dns-local", "servers": [{"tag": "dns-local", "type": "local"}]},
      "inbounds": [{"listen": "127.0.0.1", "listen_port": 30001, "tag": "check-in-0", "type": "mixed"}],
      "log": {"level": "warn", "timestamp": true},
      "outbounds": [{"domain_resolver": "dns-local", "server": "203.0.113.5", "server_port": 1080,
                     "tag": "check-out-0", "type": "socks", "version": "5"}],
      "route": {"default_domain_resolver": "dns-local", "final": "check-out-0",
                "rules": [{"action": "route", "inbound": ["check-in-0"], "outbound": "check-out-0"},
                          {"action": "reject"}]}
    })");
    EXPECT_EQ(*got, want) << got->dump(2);
}

// Numbering follows the input list, not the array a proxy lands in. With SOCKS, WireGuard, SOCKS
// the outbounds get 0 and 2 and the endpoint gets 1, so a tag leads back to its list entry. The
// rule count is three inbound routes plus the closing reject.
TEST(BuildCheckConfig, TagsFollowTheListPosition) {
    auto got = build_check_config({{socks(), 1}, {wireguard(), 2}, {socks("h2"), 3}});
    ASSERT_TRUE(got);
    ASSERT_EQ((*got)["outbounds"].size(), 2u);
    EXPECT_EQ((*got)["outbounds"][0]["tag"], "check-out-0");
    EXPECT_EQ((*got)["outbounds"][1]["tag"], "check-out-2");
    ASSERT_EQ((*got)["endpoints"].size(), 1u);
    EXPECT_EQ((*got)["endpoints"][0]["tag"], "check-out-1");
    EXPECT_EQ((*got)["endpoints"][0]["domain_resolver"], "dns-local");
    EXPECT_EQ((*got)["route"]["rules"].size(), 4u);

    got = build_check_config({{wireguard(), 7}});
    ASSERT_TRUE(got);
    EXPECT_FALSE(got->contains("outbounds"));
}

TEST(BuildCheckConfig, RefusesInListOrder) {
    using namespace build_error;
    struct Case {
        Pairs pairs;
        BuildError error;
    };
    // Entries are checked one after another, and the first bad entry decides the error. In the
    // fourth case the blank server of entry 0 wins over the zero port of entry 1; in the last, the
    // zero port of entry 1 wins over the empty server and repeated port of entry 2.
    const Case cases[] = {
        {{}, EmptyCheckList{}},
        {{{socks(), 5}, {socks("other"), 5}}, DuplicatePort{5}},
        {{{socks(), 0}}, ZeroPort{"kiểm tra"}},
        {{{socks(" "), 1}, {socks(), 0}}, InvalidProxy{"S", "thiếu địa chỉ máy chủ"}},
        {{{socks(), 1}, {socks(), 0}, {socks(""), 1}}, ZeroPort{"kiểm tra"}},
    };
    for (const auto& c : cases) {
        auto got = build_check_config(c.pairs);
        ASSERT_FALSE(got);
        EXPECT_EQ(got.error(), c.error) << to_text(got.error());
    }
    // Only the port counts as a duplicate: the same proxy twice gives the same error as two
    // different servers sharing port 5 above.
    EXPECT_EQ(to_text(build_check_config({{socks(), 5}, {socks(), 5}}).error()), "cổng 5 bị dùng nhiều lần");
}

}  // namespace
}  // namespace kavrel::singbox
