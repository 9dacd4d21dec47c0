/*
 * Checks that requests and responses encode to the exact JSON line expected and that decoding this
 * line gives the same value back. Two parameterised suites carry each value through encode and
 * then through the matching decoder, while separate tests look at the options of a start request
 * and at the line limit. Where a text is given it is compared byte for byte, so key order and the
 * closing newline are part of what is held fixed.
 */
#include <gtest/gtest.h>

#include <string>

#include "kavrel/ipc/protocol.hpp"

namespace kavrel::ipc {
namespace {

// One reply and the exact bytes expected for it, newline included. The name ends up in the test's
// name, so it must be unique within the suite and made of letters, digits and underscores only.
struct EncodeCase {
    const char* name;
    Response response;
    std::string line;
};

class EncodeResponseTest : public testing::TestWithParam<EncodeCase> {};

TEST_P(EncodeResponseTest, WritesKeysInDeclarationOrder) {
    const auto& c = GetParam();
    auto line = encode(c.response);
    // Stops the test here on failure, because the lines below dereference the result.
    ASSERT_TRUE(line);
    EXPECT_EQ(*line, c.line);
    // The decoder gets the line with its newline still on. The expected side is wrapped in
    // std::expected so that a decoding failure compares as unequal and is reported instead of
    // being dereferenced.
    EXPECT_EQ(decode_response(*line), (std::expected<Response, IpcError>(c.response)));
}

// The newline stands in an ordinary literal joined to the raw one, since a raw literal would keep
// the backslash and the n as two characters. The default status shows that absent values are
// written as null, not left out.
INSTANTIATE_TEST_SUITE_P(
    Replies, EncodeResponseTest,
    testing::Values(
        EncodeCase{
            "stopped_status", ServiceStatus{},
            R"({"res":"status","state":"stopped","proxyName":null,"since":null,"clashApi":null,"killSwitchActive":false,"restarts":0,"lastError":null})"
            "\n"},
        EncodeCase{
            "running_status",
            ServiceStatus{RunState::Running, "Nhà", 1700000000, ClashApiInfo{9090, "ab"}, true, 3, "x"},
            R"({"res":"status","state":"running","proxyName":"Nhà","since":1700000000,"clashApi":{"port":9090,"secret":"ab"},"killSwitchActive":true,"restarts":3,"lastError":"x"})"
            "\n"},
        EncodeCase{"hello", response::Hello{1}, "{\"res\":\"hello\",\"version\":1}\n"},
        EncodeCase{"update_started", response::UpdateStarted{}, "{\"res\":\"update_started\"}\n"},
        EncodeCase{"error_escapes", response::Error{"a\"b\\c/d\te\x01\n"},
                   "{\"res\":\"error\",\"message\":\"a\\\"b\\\\c/d\\te\\u0001\\n\"}\n"}),
    [](const auto& info) { return std::string(info.param.name); });

struct RequestCase {
    const char* name;
    Request request;
    std::string line;  // empty: only the round trip is checked
};

class EncodeRequestTest : public testing::TestWithParam<RequestCase> {};

TEST_P(EncodeRequestTest, WritesAndReadsBack) {
    const auto& c = GetParam();
    auto line = encode(c.request);
    ASSERT_TRUE(line);
    // The two start cases give no text and so depend on the round trip alone, which does not
    // notice a change of key order.
    if (!c.line.empty()) {
        EXPECT_EQ(*line, c.line);
    }
    EXPECT_EQ(decode_request(*line), (std::expected<Request, IpcError>(c.request)));
}

// Routing with a non-default mode, one rule and one bypass entry, so that the round trip of
// start_trojan has nested lists to carry.
model::Routing rules_only() {
    model::Routing r;
    r.mode = model::RouteMode::RulesOnly;
    r.rules.push_back({"r1", true, model::RuleKind::Domain, "example.com", model::RuleAction::Direct});
    r.bypass = {"<local>"};
    return r;
}

// An empty requires list is still written, as [], and each of its entries is a two-element array
// rather than an object.
INSTANTIATE_TEST_SUITE_P(
    Requests, EncodeRequestTest,
    testing::Values(
        RequestCase{"hello", request::Hello{1}, "{\"cmd\":\"hello\",\"version\":1}\n"},
        RequestCase{"stop", request::Stop{}, "{\"cmd\":\"stop\"}\n"},
        RequestCase{"status", request::Status{}, "{\"cmd\":\"status\"}\n"},
        RequestCase{
            "update_empty_requires", UpdateRequest{"/f", "1.11.0", "aa", "bb", UpdateKind::Full, {}},
            R"({"cmd":"install_update","file":"/f","version":"1.11.0","sha256":"aa","signature":"bb","kind":"full","requires":[]})"
            "\n"},
        RequestCase{
            "update_partial", UpdateRequest{"/f", "2", "aa", "bb", UpdateKind::Partial, {{"kavrel", "cc"}}},
            R"({"cmd":"install_update","file":"/f","version":"2","sha256":"aa","signature":"bb","kind":"partial","requires":[["kavrel","cc"]]})"
            "\n"},
        RequestCase{"start_trojan",
                    request::Start{
                        model::Proxy{"t", "example.org", 443, model::protocol::Trojan{"pw", {}, {}}},
                        TunOptions{Ipv6Choice::Block, false, model::DnsChoice::Google, true, rules_only()}},
                    ""},
        RequestCase{"start_default_routing",
                    request::Start{model::Proxy{"s", "10.1.1.1", 8388,
                                                model::protocol::Shadowsocks{"aes-128-gcm", "k", {}, {}}},
                                   TunOptions{Ipv6Choice::Allow, true, model::DnsChoice::Cloudflare, false,
                                              model::Routing::make_default()}},
                    ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(EncodeStart, OptionsKeysInOrderAfterTheProxy) {
    auto line =
        encode(request::Start{model::Proxy{"t", "h", 1, model::protocol::Socks5{}},
                              TunOptions{Ipv6Choice::Allow, true, model::DnsChoice::Quad9, false, {}}});
    ASSERT_TRUE(line);
    // Searching backwards from index 0 can match only at the start, which makes this a prefix
    // test.
    EXPECT_EQ(line->rfind("{\"cmd\":\"start\",\"proxy\":{", 0), 0u) << *line;
    // The fragment stops after the routing mode, so whatever follows in routing is left open.
    EXPECT_NE(
        line->find(
            R"("options":{"ipv6":"allow","bypassLan":true,"dns":"quad9","killSwitch":false,"routing":{"mode":"all")"),
        std::string::npos)
        << *line;
}

// An error reply whose JSON text is n bytes long.
response::Error error_of_json_size(std::size_t n) {
    // The fixed part is 28 bytes, so n = 100 gives 72 letters, each one byte as x needs no escape.
    // n must be at least 28, or the unsigned subtraction wraps.
    const std::size_t overhead = std::string_view(R"({"res":"error","message":""})").size();
    return {std::string(n - overhead, 'x')};
}

TEST(EncodeLimits, JsonOneByteUnderTheLimitFits) {
    auto line = encode(error_of_json_size(kLineLimit - 1));
    ASSERT_TRUE(line);
    EXPECT_EQ(line->size(), kLineLimit);
    EXPECT_EQ(line->back(), '\n');
}

TEST(EncodeLimits, JsonOfTheLimitIsTooLargeCountingTheLineEnd) {
    auto line = encode(error_of_json_size(kLineLimit));
    ASSERT_FALSE(line);
    // The reported size includes the newline, hence one more than the JSON text.
    EXPECT_EQ(line.error(), IpcError(ipc_error::TooLarge{kLineLimit + 1}));
}

}  // namespace
}  // namespace kavrel::ipc
