/*
 * Checks how routing rules and a bypass list become the route and DNS rules of a sing-box
 * configuration. Each plan test passes its input through compile(), which runs the model's own
 * compilation, and gives the result to plan() with a flag for the LAN bypass. Expected rules are
 * compared as whole JSON objects, by position, since their order carries meaning. The needs_direct
 * and find_process flags are checked beside them, and process_regex() has a test of its own.
 */
#include "kavrel/singbox/plan.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kavrel::singbox::routing {
namespace {

using json::Doc;
using model::RouteMode;
using model::RuleAction;
using model::RuleKind;

// Throws when the model refuses the input, so a bad fixture fails its test with the model's own
// message instead of reaching plan().
model::CompiledRouting compile(std::vector<model::RouteRule> rules, std::vector<std::string> bypass,
                               RouteMode mode = RouteMode::All) {
    // rule() leaves the id empty, so rules are numbered by position: r0, r1, r2. An id that is
    // already set is kept.
    for (std::size_t i = 0; i < rules.size(); ++i)
        if (rules[i].id.empty()) rules[i].id = "r" + std::to_string(i);
    model::Routing r{mode, std::move(rules), std::move(bypass)};
    auto c = r.compile();
    if (!c) throw std::runtime_error(model::to_text(c.error()));
    return *c;
}

model::RouteRule rule(RuleKind kind, std::string value, RuleAction action, bool enabled = true) {
    return model::RouteRule{"", enabled, kind, std::move(value), action};
}

// The LAN bypass already covers each default entry, so no rule is left and nothing asks for the
// direct outbound.
TEST(Plan, DefaultBypassWithLanBypassLeavesNothing) {
    auto p = plan(compile({}, model::Routing::make_default().bypass), true);
    EXPECT_TRUE(p.route_rules.empty());
    EXPECT_TRUE(p.dns_rules.empty());
    EXPECT_FALSE(p.needs_direct);
    EXPECT_FALSE(p.find_process);
}

TEST(Plan, DefaultBypassWithoutLanBypassGoesDirect) {
    auto p = plan(compile({}, model::Routing::make_default().bypass), false);
    ASSERT_EQ(p.route_rules.size(), 1u);
    // The whole bypass list becomes one rule, with names and addresses side by side. The regex
    // matches a name without any dot, such as "printer", but not "a.example".
    EXPECT_EQ(p.route_rules[0],
              (Doc{{"action", "route"},
                   {"domain_regex", {"^[^.]+$"}},
                   {"domain_suffix", {"localhost"}},
                   {"ip_cidr", {"127.0.0.1/32", "::1/128", "10.0.0.0/8", "172.16.0.0/12", "192.168.0.0/16"}},
                   {"outbound", "direct"}}));
    ASSERT_EQ(p.dns_rules.size(), 1u);
    // Only the name fields are carried over; ip_cidr has no place in a rule about the name being
    // looked up.
    EXPECT_EQ(p.dns_rules[0], (Doc{{"action", "route"},
                                   {"domain_regex", {"^[^.]+$"}},
                                   {"domain_suffix", {"localhost"}},
                                   {"server", "dns-local"}}));
    EXPECT_TRUE(p.needs_direct);
}

TEST(Plan, LanBypassSkipsOnlyWhatLiesInsideALanRange) {
    auto p = plan(compile({}, {"0.0.0.0", "0.0.0.0/8", "10.0.0.0/7", "10.1.0.0/16", "fd00::/8",
                               "sub.localhost", "localhost", "<local>", "203.0.113.7"}),
                  true);
    ASSERT_EQ(p.route_rules.size(), 1u);
    EXPECT_EQ(p.route_rules[0], (Doc{{"action", "route"},
                                     {"domain_suffix", {"sub.localhost"}},
                                     {"ip_cidr", {"0.0.0.0/8", "10.0.0.0/7", "203.0.113.7/32"}},
                                     {"outbound", "direct"}}));
    ASSERT_EQ(p.dns_rules.size(), 1u);
    EXPECT_EQ(p.dns_rules[0],
              (Doc{{"action", "route"}, {"domain_suffix", {"sub.localhost"}}, {"server", "dns-local"}}));
}

TEST(Plan, IpOnlyBypassHasNoDnsRule) {
    auto p = plan(compile({}, {"203.0.113.0/24"}), true);
    ASSERT_EQ(p.route_rules.size(), 1u);
    EXPECT_TRUE(p.dns_rules.empty());
    EXPECT_TRUE(p.needs_direct);
}

// DNS rules follow the route rules up to the last direct name, here a.example. The proxied
// example.com before it needs its own rule, so that a name matching both is still resolved by
// dns-remote; b.example comes after it and gets none. The disabled rule shows up in neither list.
TEST(Plan, RulesKeepTheirOrderAndDnsStopsAtTheLastDirectName) {
    auto p = plan(compile({rule(RuleKind::Domain, "example.com", RuleAction::Proxy),
                           rule(RuleKind::Domain, "a.example", RuleAction::Direct),
                           rule(RuleKind::Domain, "b.example", RuleAction::Block),
                           rule(RuleKind::Domain, "off.example", RuleAction::Direct, false)},
                          {}),
                  true);
    ASSERT_EQ(p.route_rules.size(), 3u);
    EXPECT_EQ(p.route_rules[0],
              (Doc{{"action", "route"}, {"domain_suffix", {"example.com"}}, {"outbound", "proxy"}}));
    EXPECT_EQ(p.route_rules[1],
              (Doc{{"action", "route"}, {"domain_suffix", {"a.example"}}, {"outbound", "direct"}}));
    EXPECT_EQ(p.route_rules[2], (Doc{{"action", "reject"}, {"domain_suffix", {"b.example"}}}));
    ASSERT_EQ(p.dns_rules.size(), 2u);
    EXPECT_EQ(p.dns_rules[0],
              (Doc{{"action", "route"}, {"domain_suffix", {"example.com"}}, {"server", "dns-remote"}}));
    EXPECT_EQ(p.dns_rules[1],
              (Doc{{"action", "route"}, {"domain_suffix", {"a.example"}}, {"server", "dns-local"}}));
    EXPECT_TRUE(p.needs_direct);
    EXPECT_FALSE(p.find_process);
}

// Both rules name domains, yet without a direct one the DNS list stays empty.
TEST(Plan, NoDirectNameMeansNoDnsRules) {
    auto p = plan(compile({rule(RuleKind::Domain, "a.example", RuleAction::Proxy),
                           rule(RuleKind::Domain, "b.example", RuleAction::Block)},
                          {}),
                  true);
    EXPECT_EQ(p.route_rules.size(), 2u);
    EXPECT_TRUE(p.dns_rules.empty());
    EXPECT_FALSE(p.needs_direct);
}

// The form of the value picks the matcher. "com.example.app" is taken as a package name, the other
// two as program file names. The leading slash and the final $ make the regex match the whole last
// part of a path, and (?i) appears only for the .exe name. An app rule gives no DNS rule, even
// when it is direct.
TEST(Plan, AppRulesMatchTheProgramOrThePackage) {
    auto p = plan(compile({rule(RuleKind::App, "com.example.app", RuleAction::Proxy),
                           rule(RuleKind::App, "my app (x86).exe", RuleAction::Direct),
                           rule(RuleKind::App, "firefox-esr", RuleAction::Block)},
                          {}),
                  true);
    ASSERT_EQ(p.route_rules.size(), 3u);
    EXPECT_EQ(p.route_rules[0],
              (Doc{{"action", "route"}, {"package_name", {"com.example.app"}}, {"outbound", "proxy"}}));
    EXPECT_EQ(p.route_rules[1], (Doc{{"action", "route"},
                                     {"process_path_regex", {"(?i)/my app \\(x86\\)\\.exe$"}},
                                     {"outbound", "direct"}}));
    EXPECT_EQ(p.route_rules[2], (Doc{{"action", "reject"}, {"process_path_regex", {"/firefox\\-esr$"}}}));
    EXPECT_TRUE(p.find_process);
    EXPECT_TRUE(p.dns_rules.empty());
}

// A reject rule carries no outbound key, and a single IPv6 address is written as a /128.
TEST(Plan, BlockedAddressHasNoOutbound) {
    auto p = plan(compile({rule(RuleKind::Ip, "2001:db8::1", RuleAction::Block)}, {}), true);
    ASSERT_EQ(p.route_rules.size(), 1u);
    EXPECT_EQ(p.route_rules[0], (Doc{{"action", "reject"}, {"ip_cidr", {"2001:db8::1/128"}}}));
}

// Here needs_direct comes from the mode alone; in mode All, a plan without rules leaves it false,
// as the first test shows.
TEST(Plan, RulesOnlyNeedsDirectEvenWhenEmpty) {
    auto p = plan(compile({}, {}, RouteMode::RulesOnly), true);
    EXPECT_TRUE(p.route_rules.empty());
    EXPECT_TRUE(p.needs_direct);
    EXPECT_EQ(p.mode, RouteMode::RulesOnly);
}

// Each punctuation character gets a backslash, whether or not it is special in a regex. Letters,
// digits, spaces and bytes outside ASCII pass unchanged, so the ê in "Tên 9" is not split by a
// backslash.
TEST(ProcessRegex, EscapesEveryAsciiPunctuationCharacter) {
    EXPECT_EQ(process_regex("a!\"#$%&'()*+,-./:;<=>?@[\\]^_`{|}~z"),
              "/a\\!\\\"\\#\\$\\%\\&\\'\\(\\)\\*\\+\\,\\-\\.\\/"
              "\\:\\;\\<\\=\\>\\?\\@\\[\\\\\\]\\^\\_\\`\\{\\|\\}\\~z$");
    EXPECT_EQ(process_regex("Tên 9"), "/Tên 9$");
}

}  // namespace
}  // namespace kavrel::singbox::routing
