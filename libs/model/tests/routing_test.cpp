// Routing settings: reading and writing, limits, ids, error precedence, cleaning and compilation.
#include <gtest/gtest.h>

#include "kavrel/model/routing_json.hpp"
#include "kavrel/model/value.hpp"

namespace kavrel::model {
namespace {

// Full text of the default record, with keys in the order `to_json` writes them: mode, rules,
// bypass. It is the expected result for reading `{}`, for reading `[]` and for normalising
// `make_default()`, so a change to the default bypass list has to be made here. Several read cases
// below spell the same seven entries out again and need the same change.
const std::string default_json =
    R"({"mode":"all","rules":[],"bypass":["localhost","127.0.0.1","::1","<local>","10.0.0.0/8",)"
    R"("172.16.0.0/12","192.168.0.0/16"]})";

// Folds both outcomes into one string so a single comparison covers them. A refusal becomes
// "error: " plus the parser's text; a success is written back through `to_json`, which shows the
// defaults filled in for absent keys. No cleaning happens on this path: a bypass entry " x " comes
// back with its blanks, and an empty rule id is accepted.
std::string read_text(std::string_view in) {
    auto r = parse_routing(in);
    if (!r) return "error: " + r.error().text();
    return to_json(*r);
}

// One reading case. The name becomes part of the registered test name through the lambda at the
// end of the instantiation, so it must be unique there and hold only letters, digits and
// underscores.
struct ReadCase {
    const char* name;
    std::string input;
    // Compared character for character, including the position. The column is the last character
    // of the token that caused the refusal: in `{"mode":null}` the null covers columns 9 to 12, so
    // the text ends in "column 12". A missing field is noticed only at the closing brace:
    // `{"rules":[{"value":"x"}]}` reports column 23, where the rule object ends.
    std::string expected;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the same namespace as the
// type. Printing only the name keeps the 10000-character value of the last case out of test
// listings.
void PrintTo(const ReadCase& c, std::ostream* os) {
    *os << c.name;
}

// Holds no state; it only ties the parameter type to the suite name shared by the test body and
// the instantiation.
class RoutingReading : public testing::TestWithParam<ReadCase> {};

// Runs once per case. The input is streamed into the failure message because the printed parameter
// shows only the case name.
TEST_P(RoutingReading, GivesRecordOrError) {
    EXPECT_EQ(read_text(GetParam().input), GetParam().expected) << GetParam().input;
}

// Keys stand in the order `to_json` writes them, so the same text can serve as input and as
// expected output in the round-trip case.
const std::string rule_x = R"({"id":"r1","enabled":true,"kind":"app","value":"x","action":"proxy"})";

// The cases fix these reading rules. An absent top-level key takes its default, while an explicit
// null is refused. Key and variant names are case-sensitive, and unknown or repeated keys fail at
// the key, before its value is read. When several rule fields are missing, the first in the order
// id, enabled, kind, value, action is named. A variant may also be an object with exactly one key
// whose value is null or `{}`. Arrays are read by position: a short outer array is filled with
// defaults, but a rule array needs all five elements.
INSTANTIATE_TEST_SUITE_P(
    Cases, RoutingReading,
    testing::Values(
        ReadCase{"empty_object_is_default", "{}", default_json},
        ReadCase{"only_mode_keeps_default_bypass", R"({"mode":"rulesOnly"})",
                 R"({"mode":"rulesOnly","rules":[],"bypass":["localhost","127.0.0.1","::1","<local>",)"
                 R"("10.0.0.0/8","172.16.0.0/12","192.168.0.0/16"]})"},
        ReadCase{"empty_bypass_stays_empty", R"({"bypass":[]})", R"({"mode":"all","rules":[],"bypass":[]})"},
        ReadCase{"written_form_reads_back", R"({"mode":"all","rules":[)" + rule_x + R"(],"bypass":[" x "]})",
                 R"({"mode":"all","rules":[)" + rule_x + R"(],"bypass":[" x "]})"},
        ReadCase{"mode_null", R"({"mode":null})",
                 "error: invalid type: null, expected enum RouteMode at line 1 column 12"},
        ReadCase{"rules_null", R"({"rules":null})",
                 "error: invalid type: null, expected a sequence at line 1 column 13"},
        ReadCase{"bypass_null", R"({"bypass":null})",
                 "error: invalid type: null, expected a sequence at line 1 column 14"},
        ReadCase{"bypass_number", R"({"bypass":["a",1]})",
                 "error: invalid type: integer `1`, expected a string at line 1 column 16"},
        ReadCase{"key_Mode", R"({"Mode":"all"})",
                 "error: unknown field `Mode`, expected one of `mode`, `rules`, `bypass` at line 1 column 7"},
        ReadCase{
            "key_extra", R"({"mode":"all","extra":1})",
            "error: unknown field `extra`, expected one of `mode`, `rules`, `bypass` at line 1 column 21"},
        ReadCase{"key_twice", R"({"mode":"all","mode":"all"})",
                 "error: duplicate field `mode` at line 1 column 20"},
        ReadCase{"mode_capitalised", R"({"mode":"RulesOnly"})",
                 "error: unknown variant `RulesOnly`, expected `all` or `rulesOnly` at line 1 column 19"},
        ReadCase{"mode_number", R"({"mode":1})",
                 "error: invalid type: integer `1`, expected enum RouteMode at line 1 column 9"},
        ReadCase{"rule_without_enabled",
                 R"({"rules":[{"id":"a","kind":"app","value":"x","action":"proxy"}]})",
                 "error: missing field `enabled` at line 1 column 62"},
        ReadCase{"rule_without_several", R"({"rules":[{"value":"x"}]})",
                 "error: missing field `id` at line 1 column 23"},
        ReadCase{"rule_enabled_number", R"({"rules":[{"id":"a","enabled":1}]})",
                 "error: invalid type: integer `1`, expected a boolean at line 1 column 31"},
        ReadCase{"rule_kind_capitalised", R"({"rules":[{"id":"a","kind":"App"}]})",
                 "error: unknown variant `App`, expected one of `app`, `domain`, `ip` at line 1 column 32"},
        ReadCase{
            "rule_action_capitalised", R"({"rules":[{"action":"Block"}]})",
            "error: unknown variant `Block`, expected one of `proxy`, `direct`, `block` at line 1 column 27"},
        ReadCase{
            "rule_unknown_key", R"({"rules":[{"id":"a","x":1}]})",
            "error: unknown field `x`, expected one of `id`, `enabled`, `kind`, `value`, `action` at line 1 "
            "column 23"},
        ReadCase{"rule_key_twice", R"({"rules":[{"id":"a","id":"b"}]})",
                 "error: duplicate field `id` at line 1 column 24"},
        ReadCase{
            "kind_as_one_key_object",
            R"({"rules":[{"id":"a","enabled":false,"kind":{"app":null},"value":"","action":{"block":{}}}]})",
            R"({"mode":"all","rules":[{"id":"a","enabled":false,"kind":"app","value":"","action":"block"}],)"
            R"("bypass":["localhost","127.0.0.1","::1","<local>","10.0.0.0/8","172.16.0.0/12",)"
            R"("192.168.0.0/16"]})"},
        ReadCase{"kind_object_with_value", R"({"rules":[{"kind":{"app":1}}]})",
                 "error: invalid type: integer `1`, expected unit at line 1 column 26"},
        ReadCase{"kind_object_two_keys", R"({"rules":[{"kind":{"app":null,"ip":null}}]})",
                 "error: invalid value: map, expected map with a single key at line 1 column 40"},
        ReadCase{"kind_object_empty", R"({"rules":[{"kind":{}}]})",
                 "error: invalid value: map, expected map with a single key at line 1 column 20"},
        ReadCase{"kind_object_unknown_key", R"({"rules":[{"kind":{"App":null}}]})",
                 "error: unknown variant `App`, expected one of `app`, `domain`, `ip` at line 1 column 24"},
        ReadCase{"array_form", R"(["rulesOnly",[["r",true,"ip","1.2.3.4","block"]]])",
                 R"({"mode":"rulesOnly","rules":[{"id":"r","enabled":true,"kind":"ip","value":"1.2.3.4",)"
                 R"("action":"block"}],"bypass":["localhost","127.0.0.1","::1","<local>","10.0.0.0/8",)"
                 R"("172.16.0.0/12","192.168.0.0/16"]})"},
        ReadCase{"array_form_empty", "[]", default_json},
        ReadCase{"array_form_fourth", R"(["all",[],[],1])",
                 "error: invalid length 4, expected 3 elements in sequence at line 1 column 15"},
        ReadCase{"rule_array_short", R"({"rules":[["r",true,"ip"]]})",
                 "error: invalid length 3, expected struct RouteRule with 5 elements at line 1 column 25"},
        ReadCase{"rule_array_long", R"({"rules":[["r",true,"ip","v","block",1]]})",
                 "error: invalid length 6, expected 5 elements in sequence at line 1 column 39"},
        ReadCase{"not_an_object", "true",
                 "error: invalid type: boolean `true`, expected struct Routing at line 1 column 4"},
        ReadCase{"empty_id_and_long_value_read",
                 R"({"rules":[{"id":"","enabled":true,"kind":"domain","value":")" + std::string(10000, 'v') +
                     R"(","action":"direct"}],"bypass":[]})",
                 R"({"mode":"all","rules":[{"id":"","enabled":true,"kind":"domain","value":")" +
                     std::string(10000, 'v') + R"(","action":"direct"}],"bypass":[]})"}),
    [](const auto& info) { return std::string(info.param.name); });

// `to_doc` and `to_json` differ in key order. The dumped document has its keys sorted at both
// levels, so bypass comes before mode and action before enabled, whereas `to_json` starts with
// mode.
TEST(RoutingWriting, DocumentKeysComeOutSorted) {
    // Mode and bypass both differ from their defaults. If writing or reading lost either one, the
    // default would take its place and the round-trip comparison below would fail.
    Routing r{
        RouteMode::RulesOnly, {RouteRule{"a", false, RuleKind::Ip, "1.2.3.4", RuleAction::Direct}}, {"x"}};
    EXPECT_EQ(json::dump(to_doc(r)),
              R"({"bypass":["x"],"mode":"rulesOnly","rules":[{"action":"direct","enabled":false,"id":"a",)"
              R"("kind":"ip","value":"1.2.3.4"}]})");
    // The round trip goes through `to_json`, not through the sorted document checked above.
    EXPECT_EQ(*parse_routing(to_json(r)), r);
}

// Takes `enabled` after the value, unlike `RouteRule` itself, so that the common case of an
// enabled proxy rule needs only three arguments.
RouteRule rule(std::string id, RuleKind kind, std::string value, bool enabled = true,
               RuleAction action = RuleAction::Proxy) {
    // Puts the arguments back into the member order id, enabled, kind, value, action.
    return RouteRule{std::move(id), enabled, kind, std::move(value), action};
}

// Builds n valid rules with ids r0 to r(n-1). The ids must differ, or a duplicate-id error would
// hide the count limit being tested. The shared value "a.com" is no obstacle: the case with 500
// such rules passes, so equal values in different rules are allowed.
std::vector<RouteRule> many_rules(std::size_t n) {
    std::vector<RouteRule> out;
    for (std::size_t i = 0; i < n; ++i)
        out.push_back(rule("r" + std::to_string(i), RuleKind::Domain, "a.com"));
    return out;
}

// Builds n valid bypass lines, h0.example, h1.example and so on. Being distinct, none is removed
// as a duplicate, so n lines give exactly n entries after cleaning.
std::vector<std::string> distinct_lines(std::size_t n) {
    std::vector<std::string> out;
    for (std::size_t i = 0; i < n; ++i) out.push_back("h" + std::to_string(i) + ".example");
    return out;
}

// The normalised record as JSON, or "error: " and the text.
std::string normalized(const Routing& r) {
    // Works on the record as built, without going through the JSON reader.
    auto n = r.normalize();
    // The error here is a structured value, so its sentence comes from `to_text`; the prefix is
    // the one `read_text` uses for parse errors.
    if (!n) return "error: " + to_text(n.error());
    return to_json(*n);
}

// One normalising case. As with `ReadCase`, the name ends up in the test name and must be unique
// within the instantiation.
struct NormCase {
    const char* name;
    Routing input;
    // Takes one of three forms: a text starting with "error: " or with "{" is compared in full,
    // and anything else, written "ok" here, only asks that normalising succeeds. The last form
    // avoids spelling out 500 rules or 200 lines.
    std::string expected;
};

void PrintTo(const NormCase& c, std::ostream* os) {
    *os << c.name;
}

// Fixture for the parameterised cases only. The plain `TEST` with the same suite name further down
// derives from `testing::Test`, and the instantiated suite is registered under the prefix
// "Cases/", so the two do not clash.
class Normalize : public testing::TestWithParam<NormCase> {};

// Checks two things per case: the outcome against the expected text, then, for records that pass,
// that a second run changes nothing.
TEST_P(Normalize, GivesCanonicalRecordOrFirstError) {
    const auto& c = GetParam();
    std::string got = normalized(c.input);
    // The prefix of the expected text selects how strict the check is. A mistyped prefix would
    // silently fall into the loose "ok" branch.
    if (c.expected.starts_with("error: ") || c.expected.starts_with("{"))
        EXPECT_EQ(got, c.expected);
    else
        EXPECT_TRUE(got.starts_with("{")) << got;  // "ok": only that it passes
    // Refused records are skipped here, as they have no result to normalise again.
    if (auto n = c.input.normalize()) {
        auto again = n->normalize();
        // Must be an ASSERT: it leaves the test before the next line dereferences a result that
        // holds an error.
        ASSERT_TRUE(again.has_value());
        EXPECT_EQ(*again, *n) << "normalising is idempotent";
    }
}

std::vector<std::string> repeated_to(std::size_t total, std::vector<std::string> lines) {
    std::vector<std::string> out;
    while (out.size() < total) out.push_back(lines[out.size() % lines.size()]);
    return out;
}

// The cases fix both limits and precedence. At most 500 rules, 400 raw bypass lines and 200
// cleaned entries pass; the two bypass limits share one message that names 200. Errors come in
// this order: rule count, raw line count, the rules, the bypass lines, the entry count. Within a
// rule, a bad or repeated id is reported before its value. Disabled rules are checked too.
// Positions in messages start at 1, and blank lines count towards them although they are dropped
// from the result.
INSTANTIATE_TEST_SUITE_P(
    Cases, Normalize,
    testing::Values(
        NormCase{"default_is_canonical", Routing::make_default(), default_json},
        NormCase{"rules_500", Routing{RouteMode::All, many_rules(500), {}}, "ok"},
        NormCase{"rules_501", Routing{RouteMode::All, many_rules(501), {}}, "error: quá nhiều quy tắc (501, tối đa 500)"},
        NormCase{"lines_401_blank", Routing{RouteMode::All, {}, std::vector<std::string>(401, "")},
                 "error: danh sách bỏ qua quá dài (401 dòng, tối đa 200)"},
        NormCase{"lines_400_to_200", Routing{RouteMode::All, {}, repeated_to(400, distinct_lines(200))}, "ok"},
        NormCase{"entries_201", Routing{RouteMode::All, {}, distinct_lines(201)},
                 "error: danh sách bỏ qua quá dài (201 dòng, tối đa 200)"},
        NormCase{"too_many_rules_first",
                 Routing{RouteMode::All, many_rules(501), std::vector<std::string>(401, "bad..x")},
                 "error: quá nhiều quy tắc (501, tối đa 500)"},
        NormCase{"too_many_lines_before_rules",
                 Routing{RouteMode::All, {rule("", RuleKind::Ip, "x")}, std::vector<std::string>(401, "")},
                 "error: danh sách bỏ qua quá dài (401 dòng, tối đa 200)"},
        NormCase{"id_40", Routing{RouteMode::All, {rule(std::string(40, 'i'), RuleKind::Ip, "1.2.3.4")}, {}}, "ok"},
        NormCase{"id_41", Routing{RouteMode::All, {rule(std::string(41, 'i'), RuleKind::Ip, "1.2.3.4")}, {}},
                 "error: quy tắc 1 có mã không hợp lệ"},
        NormCase{"id_empty", Routing{RouteMode::All, {rule("", RuleKind::Ip, "1.2.3.4")}, {}},
                 "error: quy tắc 1 có mã không hợp lệ"},
        NormCase{"id_blank_inside", Routing{RouteMode::All, {rule("a b", RuleKind::Ip, "1.2.3.4")}, {}},
                 "error: quy tắc 1 có mã không hợp lệ"},
        NormCase{"id_non_ascii", Routing{RouteMode::All, {rule("ă", RuleKind::Ip, "1.2.3.4")}, {}},
                 "error: quy tắc 1 có mã không hợp lệ"},
        NormCase{"id_case_differs",
                 Routing{RouteMode::All, {rule("a", RuleKind::Ip, "1.2.3.4"), rule("A", RuleKind::Ip, "::1")}, {}},
                 R"({"mode":"all","rules":[{"id":"a","enabled":true,"kind":"ip","value":"1.2.3.4","action":"proxy"},)"
                 R"({"id":"A","enabled":true,"kind":"ip","value":"::1","action":"proxy"}],"bypass":[]})"},
        NormCase{"id_duplicate",
                 Routing{RouteMode::All, {rule("a", RuleKind::Ip, "1.2.3.4"), rule("a", RuleKind::Ip, "bad")}, {}},
                 "error: quy tắc 2 trùng mã"},
        NormCase{"bad_id_before_bad_value", Routing{RouteMode::All, {rule("-ok-", RuleKind::Ip, "1.2.3.4"),
                                                                     rule("x!", RuleKind::Ip, "")},
                                                    {}},
                 "error: quy tắc 2 có mã không hợp lệ"},
        NormCase{"empty_value", Routing{RouteMode::All, {rule("a", RuleKind::Domain, "")}, {}},
                 "error: quy tắc 1: đang trống"},
        NormCase{"disabled_invalid_fails", Routing{RouteMode::All, {rule("a", RuleKind::Domain, "1.2.3.4", false)}, {}},
                 "error: quy tắc 1: đây là IP, hãy chọn loại IP"},
        NormCase{"rules_before_bypass",
                 Routing{RouteMode::All, {rule("a", RuleKind::App, "C:\\x.exe")}, {"bad..x"}},
                 "error: quy tắc 1: nhập tên tệp .exe (Windows) hoặc tên gói app (Android), không có đường dẫn "
                 "(vd. chrome.exe, com.android.chrome)"},
        NormCase{"blank_lines_skipped", Routing{RouteMode::RulesOnly, {}, {"", "  ", "localhost"}},
                 R"({"mode":"rulesOnly","rules":[],"bypass":["localhost"]})"},
        NormCase{"bad_line_counts_blanks", Routing{RouteMode::All, {}, {"", "  ", "a..b"}},
                 "error: danh sách bỏ qua, dòng 3: tên miền không hợp lệ (vd. example.com hoặc *.example.com)"},
        NormCase{"bad_line_before_too_many_entries",
                 Routing{RouteMode::All, {}, [] {
                             // 250 entries already exceed the limit of 200 but stay below the 400
                             // raw lines that would be refused at once.
                             auto l = distinct_lines(250);
                             l.push_back("1.2.3.4/33");
                             return l;
                         }()},
                 "error: danh sách bỏ qua, dòng 251: IP / dải CIDR không hợp lệ (vd. 1.2.3.4, 10.0.0.0/8, "
                 "2001:db8::/32)"},
        NormCase{"bypass_ip_as_domain", Routing{RouteMode::All, {}, {"10.0.0.256"}},
                 "error: danh sách bỏ qua, dòng 1: IP / dải CIDR không hợp lệ (vd. 1.2.3.4, 10.0.0.0/8, "
                 "2001:db8::/32)"},
        NormCase{"duplicates_cleaned",
                 Routing{RouteMode::All, {},
                         {"10.1.2.3/8", "10.0.0.0/8", "Example.com", "example.com", "*.example.com", " <LOCAL>",
                          "<local>"}},
                 R"({"mode":"all","rules":[],"bypass":["10.0.0.0/8","example.com","*.example.com","<local>"]})"},
        NormCase{"values_rewritten",
                 Routing{RouteMode::All,
                         {rule("a", RuleKind::App, " Chrome.EXE "), rule("b", RuleKind::Domain, "*.Bücher.DE", false),
                          rule("c", RuleKind::Ip, "[2001:DB8::1]/64", true, RuleAction::Block),
                          rule("d", RuleKind::App, "Telegram")},
                         {}},
                 R"({"mode":"all","rules":[{"id":"a","enabled":true,"kind":"app","value":"chrome.exe",)"
                 R"("action":"proxy"},{"id":"b","enabled":false,"kind":"domain","value":"*.xn--bcher-kva.de",)"
                 R"("action":"proxy"},{"id":"c","enabled":true,"kind":"ip","value":"2001:db8::/64",)"
                 R"("action":"block"},{"id":"d","enabled":true,"kind":"app","value":"Telegram","action":"proxy"}],)"
                 R"("bypass":[]})"}),
    [](const auto& info) { return std::string(info.param.name); });

// Normalising returns a new record. The values are chosen so that each would change: " X.COM " is
// trimmed and lower-cased, and the blank bypass line is dropped.
TEST(Normalize, LeavesTheInputUnchanged) {
    Routing r{RouteMode::All, {rule("a", RuleKind::Domain, " X.COM ")}, {" Y.com", ""}};
    Routing copy = r;
    // Success is required first; a run that stopped at an error would prove little about the input
    // being left alone.
    ASSERT_TRUE(r.normalize().has_value());
    EXPECT_EQ(r, copy);
}

TEST(Compile, EnabledRulesInOrderAndBypassTargets) {
    Routing r{RouteMode::RulesOnly,
              {rule("a", RuleKind::Domain, "*.Example.com", true, RuleAction::Direct),
               rule("b", RuleKind::App, "chrome.exe", false),
               rule("c", RuleKind::Ip, "10.1.2.3/8", true, RuleAction::Block),
               rule("d", RuleKind::App, "com.android.chrome")},
              {"*.example.com", "example.com", "<local>", "::1", ""}};
    auto c = r.compile();
    ASSERT_TRUE(c.has_value());
    // Rule b is missing because it is disabled; the others keep their order. Both "*.example.com"
    // and "example.com" compile to the same domain target, and both remain: duplicates are removed
    // by text during normalising, where the two still differ, and not again here. The blank line
    // gives no target. The mode is the last member.
    CompiledRouting expected{{CompiledRule{target::Domain{"example.com"}, RuleAction::Direct},
                              CompiledRule{target::Ip{*parse_ip("10.0.0.0/8")}, RuleAction::Block},
                              CompiledRule{target::App{"com.android.chrome"}, RuleAction::Proxy}},
                             {target::Domain{"example.com"}, target::Domain{"example.com"}, target::Local{},
                              target::Ip{*parse_ip("::1")}},
                             RouteMode::RulesOnly};
    EXPECT_EQ(*c, expected);
}

// The index in the error value counts from 0, while the sentence made from it counts from 1:
// `Rule{0, ...}` reads as "quy tắc 1".
TEST(Compile, PassesTheNormaliseErrorOn) {
    Routing r{RouteMode::All, {rule("a", RuleKind::Ip, "x")}, {}};
    EXPECT_EQ(r.compile().error(), RoutingError(routing_error::Rule{0, ValueError::BadIp}));
}

// `is_empty` neither normalises nor validates. It is true only for mode All with no enabled rule
// and no bypass line.
TEST(IsEmpty, ReadsTheRecordAsItStands) {
    EXPECT_FALSE(Routing::make_default().is_empty());
    // The extra parentheses keep the macro from splitting its argument at the commas inside the
    // braces.
    EXPECT_TRUE((Routing{RouteMode::All, {}, {}}.is_empty()));
    // A disabled rule does not count, so this record is empty.
    EXPECT_TRUE((Routing{RouteMode::All, {rule("a", RuleKind::Ip, "bad", false)}, {}}.is_empty()));
    // The same rule enabled does count, although its value would be refused by `normalize`.
    EXPECT_FALSE((Routing{RouteMode::All, {rule("a", RuleKind::Ip, "bad", true)}, {}}.is_empty()));
    // RulesOnly is not empty even without rules or bypass lines.
    EXPECT_FALSE((Routing{RouteMode::RulesOnly, {}, {}}.is_empty()));
    // A single blank line is enough to make the record non-empty, although normalising would drop
    // it.
    EXPECT_FALSE((Routing{RouteMode::All, {}, {""}}.is_empty()));
}

}  // namespace
}  // namespace kavrel::model
