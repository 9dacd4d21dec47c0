/*
 * Checks the decoders and the update limits against literal lines and values. Three parameterized
 * suites each pair a named input with the exact result expected: requests, responses and the
 * bounds of check_limits. The DecodeLimits tests build their lines instead, because they need a
 * precise length or nesting depth. Valid and refused inputs often sit next to each other in a
 * table, so that each rule is pinned from both sides.
 */
#include <gtest/gtest.h>

#include <string>

#include "kavrel/ipc/protocol.hpp"

namespace kavrel::ipc {
namespace {

using Outcome = std::expected<Request, IpcError>;
// Shared by the refused cases. Comparing with it also checks the kind of error, so a TooLarge
// result would not pass as Invalid.
const Outcome kInvalid = std::unexpected(ipc_error::Invalid{});

// One line and the full result it must give, value or error.
struct DecodeCase {
    // Becomes part of the test's name, so it must be unique in its suite and hold only letters,
    // digits and underscores.
    const char* name;
    std::string line;
    Outcome expected;
};

class DecodeRequestTest : public testing::TestWithParam<DecodeCase> {};

TEST_P(DecodeRequestTest, Reads) {
    const auto& c = GetParam();
    // Compares whole results, so a wrong field in a decoded request fails as much as a wrong
    // outcome. The line is printed on failure.
    EXPECT_EQ(decode_request(c.line), c.expected) << c.line;
}

// A member without the braces of the message, to be joined into a start line. It ends in the "}"
// of the options object, which some cases cut off to add "routing" inside it.
const std::string kOptions =
    R"("options":{"ipv6":"allow","bypassLan":true,"dns":"quad9","killSwitch":false})";
// Must describe the same proxy as socks_proxy below, which is what the start cases expect back.
const std::string kProxy =
    R"("proxy":{"name":"p","server":"10.0.0.1","port":1080,"protocol":{"type":"socks5","username":"u","password":"pw"}})";

model::Proxy socks_proxy() {
    return {"p", "10.0.0.1", 1080, model::protocol::Socks5{"u", "pw"}};
}

// The request that kUpdate stands for; a case that adds "requires" passes the pairs it expects.
UpdateRequest update(std::vector<std::pair<std::string, std::string>> required = {}) {
    return {"/home/u/kavrel-1.11.0", "1.11.0", "ab12", "c2ln", UpdateKind::Partial, std::move(required)};
}
// Left open on purpose: each case adds its own further members, if any, and the closing "}".
const std::string kUpdate =
    R"({"cmd":"install_update","file":"/home/u/kavrel-1.11.0","version":"1.11.0","sha256":"ab12","signature":"c2ln","kind":"partial")";

// The hello cases pin the number rule: 4294967295 is the largest version, and 4294967296, -1, 1.5,
// 1.0 and 1e0 are refused. The line end cases show that "\n", "\r\n", blanks around the object or
// no ending at all make no difference. For routing, the last "}" of kOptions is cut off and the
// text added closes routing, options and message in turn. A missing routing expects a
// default-built one, an empty object expects make_default(), and null is refused. The update cases
// show that "requires" may be missing but not null, and that an unknown key is refused.
INSTANTIATE_TEST_SUITE_P(
    Lines, DecodeRequestTest,
    testing::Values(
        DecodeCase{"hello", "{\"cmd\":\"hello\",\"version\":1}\n", request::Hello{1}},
        DecodeCase{"hello_version_first", "{\"version\":7,\"cmd\":\"hello\"}\n", request::Hello{7}},
        DecodeCase{"hello_version_2", "{\"cmd\":\"hello\",\"version\":2}\n", request::Hello{2}},
        DecodeCase{"hello_max_u32", "{\"cmd\":\"hello\",\"version\":4294967295}\n",
                   request::Hello{4294967295u}},
        DecodeCase{"hello_too_big", "{\"cmd\":\"hello\",\"version\":4294967296}\n", kInvalid},
        DecodeCase{"hello_negative", "{\"cmd\":\"hello\",\"version\":-1}\n", kInvalid},
        DecodeCase{"hello_fraction", "{\"cmd\":\"hello\",\"version\":1.5}\n", kInvalid},
        DecodeCase{"hello_point_zero", "{\"cmd\":\"hello\",\"version\":1.0}\n", kInvalid},
        DecodeCase{"hello_exponent", "{\"cmd\":\"hello\",\"version\":1e0}\n", kInvalid},
        DecodeCase{"hello_string_version", "{\"cmd\":\"hello\",\"version\":\"1\"}\n", kInvalid},
        DecodeCase{"hello_missing_version", "{\"cmd\":\"hello\"}\n", kInvalid},
        DecodeCase{"status_lf", "{\"cmd\":\"status\"}\n", request::Status{}},
        DecodeCase{"status_crlf", "{\"cmd\":\"status\"}\r\n", request::Status{}},
        DecodeCase{"status_two_lf", "{\"cmd\":\"status\"}\n\n", request::Status{}},
        DecodeCase{"status_spaces", "  {\"cmd\":\"status\"}  \n", request::Status{}},
        DecodeCase{"status_no_line_end", "{\"cmd\":\"status\"}", request::Status{}},
        DecodeCase{"stop_extra_key", "{\"cmd\":\"stop\",\"note\":1}\n", request::Stop{}},
        DecodeCase{"only_line_feed", "\n", kInvalid}, DecodeCase{"empty", "", kInvalid},
        DecodeCase{"two_objects", "{\"cmd\":\"stop\"}{\"cmd\":\"stop\"}\n", kInvalid},
        DecodeCase{"trailing_text", "{\"cmd\":\"stop\"} x\n", kInvalid},
        DecodeCase{"lone_cr_is_whitespace_only_at_end", "{\"cmd\":\"stop\"}\r\r\n", request::Stop{}},
        DecodeCase{"not_an_object", "[\"stop\"]\n", kInvalid},
        DecodeCase{"capital_tag_key", "{\"Cmd\":\"stop\"}\n", kInvalid},
        DecodeCase{"capital_tag_value", "{\"cmd\":\"STOP\"}\n", kInvalid},
        DecodeCase{"unknown_cmd", "{\"cmd\":\"reboot\"}\n", kInvalid},
        DecodeCase{"missing_cmd", "{\"version\":1}\n", kInvalid},
        DecodeCase{"duplicate_key", "{\"cmd\":\"stop\",\"cmd\":\"stop\"}\n", kInvalid},
        DecodeCase{"duplicate_nested_key", "{\"cmd\":\"stop\",\"x\":{\"a\":1,\"a\":2}}\n", kInvalid},
        DecodeCase{"bad_json", "{\"cmd\":\"stop\"\n", kInvalid},
        DecodeCase{"bad_utf8", "{\"cmd\":\"stop\",\"x\":\"\xff\"}\n", kInvalid},
        DecodeCase{
            "start", "{\"cmd\":\"start\"," + kProxy + "," + kOptions + "}\n",
            request::Start{socks_proxy(), {Ipv6Choice::Allow, true, model::DnsChoice::Quad9, false, {}}}},
        DecodeCase{"start_empty_routing_object",
                   "{\"cmd\":\"start\"," + kProxy + "," + kOptions.substr(0, kOptions.size() - 1) +
                       ",\"routing\":{}}}\n",
                   request::Start{socks_proxy(),
                                  {Ipv6Choice::Allow, true, model::DnsChoice::Quad9, false,
                                   model::Routing::make_default()}}},
        DecodeCase{"start_null_routing",
                   "{\"cmd\":\"start\"," + kProxy + "," + kOptions.substr(0, kOptions.size() - 1) +
                       ",\"routing\":null}}\n",
                   kInvalid},
        DecodeCase{"start_without_options", "{\"cmd\":\"start\"," + kProxy + "}\n", kInvalid},
        DecodeCase{"start_without_proxy", "{\"cmd\":\"start\"," + kOptions + "}\n", kInvalid},
        DecodeCase{"start_options_without_dns",
                   "{\"cmd\":\"start\"," + kProxy +
                       ",\"options\":{\"ipv6\":\"allow\",\"bypassLan\":true,\"killSwitch\":false}}\n",
                   kInvalid},
        DecodeCase{"start_bad_choice",
                   "{\"cmd\":\"start\"," + kProxy +
                       ",\"options\":{\"ipv6\":\"maybe\",\"bypassLan\":true,\"dns\":\"google\","
                       "\"killSwitch\":false}}\n",
                   kInvalid},
        DecodeCase{"update_without_requires", kUpdate + "}\n", update()},
        DecodeCase{"update_with_requires", kUpdate + ",\"requires\":[[\"kavrel\",\"00ff\"]]}\n",
                   update({{"kavrel", "00ff"}})},
        DecodeCase{"update_null_requires", kUpdate + ",\"requires\":null}\n", kInvalid},
        DecodeCase{"update_pair_of_three", kUpdate + ",\"requires\":[[\"a\",\"b\",\"c\"]]}\n", kInvalid},
        DecodeCase{"update_unknown_key", kUpdate + ",\"note\":1}\n", kInvalid},
        DecodeCase{
            "update_bad_kind",
            R"({"cmd":"install_update","file":"/f","version":"1","sha256":"a","signature":"b","kind":"half"})"
            "\n",
            kInvalid}),
    [](const auto& info) { return std::string(info.param.name); });

// total counts the whole line, its "\n" included, and must be at least 24, the 21 bytes of head
// and 3 of tail, or the subtraction wraps. The extra key "x" is ignored when a status request is
// read.
std::string padded_status(std::size_t total) {
    // {"cmd":"status","x":"aaa..."}\n with the padding chosen to reach total bytes.
    const std::string head = "{\"cmd\":\"status\",\"x\":\"";
    const std::string tail = "\"}\n";
    return head + std::string(total - head.size() - tail.size(), 'a') + tail;
}

TEST(DecodeLimits, LineOfExactlyTheLimitDecodes) {
    // With a limit of 1048576 the padding is 1048552 bytes.
    auto line = padded_status(kLineLimit);
    // Checks the helper first, so that a wrong length is not mistaken for a decoding error.
    ASSERT_EQ(line.size(), kLineLimit);
    EXPECT_EQ(decode_request(line), Outcome(request::Status{}));
}

TEST(DecodeLimits, LineOneByteOverTheLimitIsTooLarge) {
    auto line = padded_status(kLineLimit + 1);
    auto r = decode_request(line);
    // Stops the test if the line decoded, since error() may be called only on a failed result.
    ASSERT_FALSE(r);
    // The size reported is that of the whole line, with its line end.
    EXPECT_EQ(r.error(), IpcError(ipc_error::TooLarge{kLineLimit + 1}));
    // Spells the number out, so a change of kLineLimit has to be followed here.
    EXPECT_EQ(to_text(r.error()), "tin quá lớn (1048577 byte)");
    EXPECT_EQ(to_text(ipc_error::Invalid{}), "tin không hợp lệ");
}

TEST(DecodeLimits, NestingStopsAt127Levels) {
    // levels must be at least 1, as levels - 1 would wrap at 0.
    auto nested = [](std::size_t levels) {
        // The message object is level 1; "x" holds levels - 1 arrays.
        return "{\"cmd\":\"stop\",\"x\":" + std::string(levels - 1, '[') + std::string(levels - 1, ']') +
               "}\n";
    };
    // 127 levels are the object and 126 arrays inside it; one more array is refused, although "x"
    // is a member that a stop request ignores.
    EXPECT_EQ(decode_request(nested(127)), Outcome(request::Stop{}));
    EXPECT_EQ(decode_request(nested(128)), kInvalid);
}

using ResponseOutcome = std::expected<Response, IpcError>;

// The counterpart of DecodeCase for replies. It is a separate type because the expected result
// holds a Response.
struct ResponseCase {
    const char* name;
    std::string line;
    ResponseOutcome expected;
};

// A suite of its own, since a parameterized fixture is bound to one parameter type.
class DecodeResponseTest : public testing::TestWithParam<ResponseCase> {};

TEST_P(DecodeResponseTest, Reads) {
    const auto& c = GetParam();
    // decode_response also takes the array forms, so the same check covers both ways of writing a
    // reply.
    EXPECT_EQ(decode_response(c.line), c.expected) << c.line;
}

// Like kInvalid, but of the response result type.
const ResponseOutcome kBadResponse = std::unexpected(ipc_error::Invalid{});

// ServiceStatus{} stands for a stopped service with no optional values, so the case with them left
// out and the one with nulls expect the same result. Each required status member is left out once
// and must make the line invalid. Port 65536 is one too many for 16 bits. In the array forms,
// ["status",0] lacks required members, and the long one has 8 elements after the kind where 7 are
// allowed. State 4 is the last position, so 5 is refused. The escape in the error case must come
// back as UTF-8 text.
INSTANTIATE_TEST_SUITE_P(
    Lines, DecodeResponseTest,
    testing::Values(
        ResponseCase{"hello", "{\"res\":\"hello\",\"version\":1}\n", response::Hello{1}},
        ResponseCase{"status_nulls_left_out",
                     R"({"res":"status","state":"stopped","killSwitchActive":false,"restarts":0})"
                     "\n",
                     ServiceStatus{}},
        ResponseCase{
            "status_full",
            R"({"res":"status","state":"running","proxyName":"x","since":5,"clashApi":{"port":9090,"secret":"s"},"killSwitchActive":true,"restarts":2,"lastError":"e"})"
            "\n",
            ServiceStatus{RunState::Running, "x", 5, ClashApiInfo{9090, "s"}, true, 2, "e"}},
        ResponseCase{"status_without_state",
                     R"({"res":"status","killSwitchActive":false,"restarts":0})"
                     "\n",
                     kBadResponse},
        ResponseCase{"status_without_kill_switch",
                     R"({"res":"status","state":"stopped","restarts":0})"
                     "\n",
                     kBadResponse},
        ResponseCase{"status_without_restarts",
                     R"({"res":"status","state":"stopped","killSwitchActive":false})"
                     "\n",
                     kBadResponse},
        ResponseCase{
            "status_port_too_big",
            R"({"res":"status","state":"running","clashApi":{"port":65536,"secret":"s"},"killSwitchActive":false,"restarts":0})"
            "\n",
            kBadResponse},
        ResponseCase{"update_started", "{\"res\":\"update_started\"}\n", response::UpdateStarted{}},
        ResponseCase{"error", "{\"res\":\"error\",\"message\":\"L\\u1ed7i\"}\n", response::Error{"Lỗi"}},
        ResponseCase{"error_without_message", "{\"res\":\"error\"}\n", kBadResponse},
        ResponseCase{"request_is_not_a_response", "{\"cmd\":\"status\"}\n", kBadResponse},
        ResponseCase{"res_last_extra_member", R"({"version":1,"res":"hello","extra":true})",
                     response::Hello{1}},
        ResponseCase{"paused_is_no_state",
                     R"({"res":"status","state":"paused","killSwitchActive":false,"restarts":0})",
                     kBadResponse},
        ResponseCase{"crlf_and_trailing_blanks", "{\"res\":\"hello\",\"version\":1}  \r\n",
                     response::Hello{1}},
        ResponseCase{"stop_is_a_request", R"({"res":"stop"})", kBadResponse},
        // The alternative forms: a record's members as an array in member order, a state by its position.
        ResponseCase{"hello_as_array", R"(["hello",1])", response::Hello{1}},
        ResponseCase{"update_started_as_array", R"(["update_started"])", response::UpdateStarted{}},
        ResponseCase{"error_as_array", R"(["error","x"])", response::Error{"x"}},
        ResponseCase{"status_as_array", R"(["status",2,"x",5,[9090,"s"],true,2,"e"])",
                     ServiceStatus{RunState::Running, "x", 5, ClashApiInfo{9090, "s"}, true, 2, "e"}},
        ResponseCase{"status_array_nulls", R"(["status","stopped",null,null,null,false,0,null])",
                     ServiceStatus{}},
        ResponseCase{"status_array_short", R"(["status",0])", kBadResponse},
        ResponseCase{"status_array_too_long", R"(["status",0,null,null,null,false,0,null,1])", kBadResponse},
        ResponseCase{"state_by_position",
                     R"({"res":"status","state":4,"killSwitchActive":false,"restarts":0})",
                     ServiceStatus{RunState::Failed, std::nullopt, std::nullopt, std::nullopt, false, 0,
                                   std::nullopt}},
        ResponseCase{"state_position_5",
                     R"({"res":"status","state":5,"killSwitchActive":false,"restarts":0})", kBadResponse},
        ResponseCase{
            "clash_api_as_pair",
            R"({"res":"status","state":"running","clashApi":[80,"k"],"killSwitchActive":false,"restarts":0})",
            ServiceStatus{RunState::Running, std::nullopt, std::nullopt, ClashApiInfo{80, "k"}, false, 0,
                          std::nullopt}},
        ResponseCase{
            "clash_api_pair_short",
            R"({"res":"status","state":"running","clashApi":[80],"killSwitchActive":false,"restarts":0})",
            kBadResponse},
        ResponseCase{"array_unknown_kind", R"(["stop"])", kBadResponse},
        ResponseCase{"empty_array", R"([])", kBadResponse}),
    [](const auto& info) { return std::string(info.param.name); });

// ok tells whether the request must pass; the error text is the same for every refusal and so is
// not part of the case.
struct LimitsCase {
    const char* name;
    UpdateRequest request;
    bool ok;
};

class CheckLimitsTest : public testing::TestWithParam<LimitsCase> {};

TEST_P(CheckLimitsTest, Bounds) {
    // Called on a request built directly, without a JSON line, so the bounds are tested apart from
    // decoding.
    auto r = GetParam().request.check_limits();
    EXPECT_EQ(r.has_value(), GetParam().ok);
    if (!r) {
        // Written out in full rather than taken from kBadUpdateRequest, so a change to the text
        // shows up here.
        EXPECT_EQ(r.error(), "Lệnh cập nhật không hợp lệ.");
    }
}

// Applies one change to a request that passes, so that a refusal can come only from the field a
// case touches.
UpdateRequest with(auto change) {
    // The smallest request that passes: a non-empty file, with every other text and the list
    // empty.
    UpdateRequest u{"/f", "", "", "", UpdateKind::Full, {}};
    change(u);
    return u;
}

// n equal pairs, enough for testing the count because check_limits does not compare names with
// each other.
std::vector<std::pair<std::string, std::string>> pairs(std::size_t n) {
    return std::vector<std::pair<std::string, std::string>>(n, {"a", "b"});
}

// Each bound is tried at its last allowed value and one past it, such as 2048 and 2049 bytes for
// file or 10 and 11 required files. The NUL case gives the length 4 explicitly, because a string
// built from the literal alone would stop after "/a" and pass. The two cases at the end test the
// parts of a required file one at a time.
INSTANTIATE_TEST_SUITE_P(
    Fields, CheckLimitsTest,
    testing::Values(
        LimitsCase{"minimal", with([](auto&) {}), true},
        LimitsCase{"file_2048", with([](auto& u) { u.file = std::string(2048, 'f'); }), true},
        LimitsCase{"file_2049", with([](auto& u) { u.file = std::string(2049, 'f'); }), false},
        LimitsCase{"file_empty", with([](auto& u) { u.file.clear(); }), false},
        LimitsCase{"file_nul", with([](auto& u) { u.file = std::string("/a\0b", 4); }), false},
        LimitsCase{"version_20", with([](auto& u) { u.version = std::string(20, '1'); }), true},
        LimitsCase{"version_21", with([](auto& u) { u.version = std::string(21, '1'); }), false},
        LimitsCase{"sha_64", with([](auto& u) { u.sha256 = std::string(64, 'a'); }), true},
        LimitsCase{"sha_65", with([](auto& u) { u.sha256 = std::string(65, 'a'); }), false},
        LimitsCase{"signature_128", with([](auto& u) { u.signature = std::string(128, 'a'); }), true},
        LimitsCase{"signature_129", with([](auto& u) { u.signature = std::string(129, 'a'); }), false},
        LimitsCase{"requires_10", with([](auto& u) { u.required_files = pairs(10); }), true},
        LimitsCase{"requires_11", with([](auto& u) { u.required_files = pairs(11); }), false},
        LimitsCase{"requires_name_65", with([](auto& u) {
                       // Only the name is too long; the short hash keeps the other half of the
                       // condition from causing the refusal.
                       u.required_files = {{std::string(65, 'n'), "h"}};
                   }),
                   false},
        LimitsCase{"requires_hash_65", with([](auto& u) {
                       // The reverse: a name within bounds, so the refusal must come from the
                       // hash.
                       u.required_files = {{"n", std::string(65, 'h')}};
                   }),
                   false}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kavrel::ipc
