// The bridge's messages: what the shell accepts from the page and the texts it sends back.
#include "kavrel/shell/bridge.hpp"

#include <gtest/gtest.h>

namespace kavrel::shell {
namespace {

std::string message(std::string_view token, std::string_view inner) {
    return R"({"token":")" + std::string(token) + R"(","message":)" + std::string(inner) + "}";
}

TEST(Bridge, Messages) {
    const std::string t = "0123abcd";
    auto cmd = parse_bridge_message(message(t, R"({"cmd":"connect","args":{"id":5}})"), t);
    ASSERT_TRUE(cmd);
    ASSERT_TRUE(std::holds_alternative<CommandCall>(*cmd));
    EXPECT_EQ(std::get<CommandCall>(*cmd).name, "connect");
    EXPECT_EQ(std::get<CommandCall>(*cmd).args_json, R"({"id":5})");
    auto bare = parse_bridge_message(message(t, R"({"cmd":"groups"})"), t);
    ASSERT_TRUE(bare);
    EXPECT_EQ(std::get<CommandCall>(*bare).args_json, "{}");
    EXPECT_TRUE(std::holds_alternative<AppVersionQuery>(
        *parse_bridge_message(message(t, R"({"cmd":"app_version","args":{}})"), t)));
    EXPECT_TRUE(std::holds_alternative<AutostartQuery>(
        *parse_bridge_message(message(t, R"({"cmd":"autostart_enabled"})"), t)));
    EXPECT_EQ(std::get<OpenUrlCall>(
                  *parse_bridge_message(message(t, R"({"cmd":"open_url","args":{"url":"tel:1"}})"), t))
                  .url,
              "tel:1");
    EXPECT_EQ(
        std::get<OpenUrlCall>(*parse_bridge_message(message(t, R"({"cmd":"open_url","args":{"url":5}})"), t))
            .url,
        "");
    auto emit = parse_bridge_message(
        message(t, R"({"cmd":"automation_emit","args":{"name":"status","payload":{"a":1}}})"), t);
    ASSERT_TRUE(emit);
    EXPECT_EQ(std::get<AutomationEmit>(*emit).name, "status");
    EXPECT_EQ(std::get<AutomationEmit>(*emit).payload_json, R"({"a":1})");
    const std::string refused[] = {
        R"({"cmd":"connect"})",                    // posted by another frame: no token
        message("wrong", R"({"cmd":"connect"})"),  // a guessed token
        message(t, R"({"cmd":5})"),                // a name that is not text
        message(t, R"("connect")"),                // not an object
        R"({"token":"0123abcd","token":"0123abcd","message":{"cmd":"x"}})",
        R"({"token":"0123abcd"})",
        "not json",
    };
    for (const auto& m : refused) EXPECT_FALSE(parse_bridge_message(m, t)) << m;
    EXPECT_FALSE(parse_bridge_message(message("", R"({"cmd":"x"})"), ""));
}

TEST(Bridge, EventsAndOrigin) {
    EXPECT_EQ(event_script("check-done", R"({"total":3,"cancelled":false})"),
              R"(window.__kavrelEvent&&window.__kavrelEvent("check-done",{"total":3,"cancelled":false});)");
    EXPECT_EQ(event_script("a\"b", "null"), R"(window.__kavrelEvent&&window.__kavrelEvent("a\"b",null);)");
    EXPECT_NE(bridge_script("abc").find("const token = \"abc\";"), std::string::npos);
    // Answers arrive as JSON text, a large one as "@" and the id it is fetched under; the script hands the
    // page the parsed value.
    EXPECT_NE(bridge_script("abc").find(
                  R"(text.startsWith("@") ? fetched(text.slice(1)).then(parse) : parse(text))"),
              std::string::npos);
    EXPECT_NE(bridge_script("abc").find(R"(get("/.answer/" + id))"), std::string::npos);
    struct Case {
        std::string uri;
        bool in;
    };
    const Case cases[] = {{"kavrel://app/index.html", true}, {"kavrel://app", true},
                          {"kavrel://app/#/rules", true},    {"kavrel://app.evil/", false},
                          {"kavrel://apps/", false},         {"https://app/", false},
                          {"kavrel://other/", false},        {"about:blank", false}};
    for (const auto& c : cases) EXPECT_EQ(in_app_origin(c.uri), c.in) << c.uri;
}

// A held answer is given out once, only under its own id, and not after a minute.
TEST(Bridge, HeldAnswers) {
    HeldAnswers held;
    const auto t0 = HeldAnswers::Clock::time_point{} + std::chrono::hours(1);
    const std::string first = held.hold("[1]", t0);
    const std::string second = held.hold("[2]", t0);
    ASSERT_TRUE(first.starts_with("@"));
    ASSERT_EQ(first.size(), 49u);
    EXPECT_NE(first, second);
    const std::string path = std::string(kAnswerPath) + first.substr(1);
    EXPECT_FALSE(held.take(first.substr(1), t0)) << "without the path";
    EXPECT_FALSE(held.take("/index.html", t0));
    EXPECT_FALSE(held.take(std::string(kAnswerPath) + first.substr(1, 47), t0)) << "a shorter id";
    auto taken = held.take(path, t0);
    ASSERT_TRUE(taken);
    EXPECT_EQ(*taken, "[1]");
    EXPECT_FALSE(held.take(path, t0)) << "a second time";
    EXPECT_EQ(held.size(), 1u);
    EXPECT_FALSE(held.take(std::string(kAnswerPath) + second.substr(1), t0 + std::chrono::seconds(61)));
    EXPECT_EQ(held.size(), 0u);
}

}  // namespace
}  // namespace kavrel::shell
