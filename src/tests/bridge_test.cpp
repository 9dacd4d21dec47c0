// The bridge's messages: what the shell accepts from the page and the texts it sends back.
#include "kavrel/shell/bridge.hpp"

#include <gtest/gtest.h>

namespace kavrel::shell {
namespace {

PostedMessage message(std::string_view token, std::string_view cmd, std::string_view args = "{}",
                      std::string_view part = "") {
    return {std::string(token), std::string(cmd), std::string(args), std::string(part)};
}

TEST(Bridge, Messages) {
    const std::string t = "0123abcd";
    auto cmd = bridge_call(message(t, "connect", R"({"id":5})"), t);
    ASSERT_TRUE(cmd);
    ASSERT_TRUE(std::holds_alternative<CommandCall>(*cmd));
    EXPECT_EQ(std::get<CommandCall>(*cmd).name, "connect");
    EXPECT_EQ(std::get<CommandCall>(*cmd).args_json, R"({"id":5})");
    // A command's arguments go on as they came, for the dispatcher to read (a repeated key is its to refuse).
    const std::string ids = R"({"ids":[1,2,3],"ids":[4]})";
    EXPECT_EQ(std::get<CommandCall>(*bridge_call(message(t, "delete_proxies", ids), t)).args_json, ids);
    EXPECT_EQ(std::get<CommandCall>(*bridge_call(message(t, "groups"), t)).args_json, "{}");
    EXPECT_TRUE(std::holds_alternative<AppVersionQuery>(*bridge_call(message(t, "app_version"), t)));
    EXPECT_TRUE(std::holds_alternative<AutostartQuery>(*bridge_call(message(t, "autostart_enabled"), t)));
    EXPECT_TRUE(std::holds_alternative<StoreRevisionQuery>(*bridge_call(message(t, "store_revision"), t)));
    EXPECT_EQ(std::get<OpenUrlCall>(*bridge_call(message(t, "open_url", R"({"url":"tel:1"})"), t)).url,
              "tel:1");
    EXPECT_EQ(std::get<OpenUrlCall>(*bridge_call(message(t, "open_url", R"({"url":5})"), t)).url, "");
    auto emit = bridge_call(message(t, "automation_emit", R"({"name":"status","payload":{"a":1}})"), t);
    ASSERT_TRUE(emit);
    EXPECT_EQ(std::get<AutomationEmit>(*emit).name, "status");
    EXPECT_EQ(std::get<AutomationEmit>(*emit).payload_json, R"({"a":1})");
    auto part = bridge_call(message(t, "answer_part", R"({"id":"ab12","index":3})"), t);
    ASSERT_TRUE(part);
    EXPECT_EQ(std::get<AnswerPartCall>(*part).id, "ab12");
    EXPECT_EQ(std::get<AnswerPartCall>(*part).index, 3u);
    // A part of a long call goes to be put together; the shell's own calls never come in parts.
    auto piece = bridge_call(message(t, "delete_proxies", R"({"ids":[1,)", "a:0:2"), t);
    ASSERT_TRUE(piece);
    EXPECT_EQ(std::get<CallPart>(*piece).name, "delete_proxies");
    EXPECT_EQ(std::get<CallPart>(*piece).part, "a:0:2");
    EXPECT_EQ(std::get<CallPart>(*piece).args_piece, R"({"ids":[1,)");
    const PostedMessage refused[] = {
        message("wrong", "delete_proxies", "{", "a:0:2"),  // every part carries the token
        message(t, "app_version", "{", "a:0:2"),
        message(t, "store_revision", "{", "a:0:2"),
        message(t, "open_url", R"({"url":"tel:1"})", "a:0:2"),
        message(t, "answer_part", R"({"id":"ab12","index":3})", "a:0:2"),
        message("", "connect"),                                     // posted by another frame: no token
        message("wrong", "connect"),                                // a guessed token
        message(t + "0", "connect"),                                // the token and more
        message(t, "answer_part", R"({"id":"ab12"})"),              // no index
        message(t, "answer_part", R"({"id":"ab12","index":-1})"),   // not a part
        message(t, "answer_part", R"({"id":"ab12","index":1.5})"),  // not a part
        message(t, "answer_part", R"({"id":"ab12","index":"1"})"),  // not a number
        message(t, "answer_part", R"({"id":"ab12","index":1,"index":2})"),  // which part
        message(t, "open_url", "not json"),
    };
    for (const auto& m : refused)
        EXPECT_FALSE(bridge_call(m, t)) << m.token << " " << m.cmd << " " << m.args_json;
    EXPECT_FALSE(bridge_call(message("", "x"), ""));
}

TEST(Bridge, EventsAndOrigin) {
    EXPECT_EQ(event_script("check-done", R"({"total":3,"cancelled":false})"),
              R"(window.__kavrelEvent&&window.__kavrelEvent("check-done",{"total":3,"cancelled":false});)");
    EXPECT_EQ(event_script("a\"b", "null"), R"(window.__kavrelEvent&&window.__kavrelEvent("a\"b",null);)");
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

// Where a held answer is cut: between two objects of an array, else between two characters.
TEST(Bridge, AnswerCuts) {
    struct Case {
        std::string name;
        std::string text;
        std::size_t size;
        std::vector<std::size_t> cuts;
    };
    const Case cases[] = {
        {"shorter than a part", R"([{"id":1}])", 64, {}},
        {"as long as a part", "0123456789", 10, {}},
        {"between two rows, the row whole in the next part", R"([{"id":1},{"id":2},{"id":3}])", 9, {19}},
        {"a row's text that looks like a cut is not one",
         R"([{"id":1,"n":"},{\"id\":"},{"id":2}])",
         14,
         {27}},
        {"a string that ends like a row's start is not one", R"([{"id":1,"n":"},{"},{"id":2}])", 12, {20}},
        {"no rows: at the size", "abcdefghij", 4, {4, 8}},
        {"no rows: never inside a character", "a\xc3\xa1\xc3\xa1\xc3\xa1", 2, {3, 5}},
        {"no rows: a character to the end", "ab\xe1\xba\xa1", 3, {}},
    };
    for (const auto& c : cases) EXPECT_EQ(answer_cuts(c.text, c.size), c.cuts) << c.name;
}

// A held answer is given out part by part, each part once and only under its own id, and not after a minute;
// its text is handed over once its last part is taken.
TEST(Bridge, HeldAnswers) {
    HeldAnswers held;
    const auto t0 = HeldAnswers::Clock::time_point{} + std::chrono::hours(1);
    std::string rows = "[";
    for (int i = 0; i < 150000; ++i)
        rows += (i > 0 ? "," : "") + std::string(R"({"id":)") + std::to_string(i) + "}";
    rows += "]";
    const std::string reply = held.hold(rows, t0);
    const std::string second = held.hold("[2]", t0);
    ASSERT_TRUE(reply.starts_with("@"));
    ASSERT_EQ(reply.find(':'), 49u);
    const std::string id = reply.substr(1, 48);
    const std::size_t parts = std::stoul(reply.substr(50));
    EXPECT_EQ(parts, answer_cuts(rows, kAnswerPart).size() + 1);
    EXPECT_EQ(second.substr(49), ":1");
    EXPECT_NE(second.substr(1, 48), id);
    EXPECT_FALSE(held.take(id.substr(0, 47), 0, "", t0)) << "a shorter id";
    EXPECT_FALSE(held.take(id, parts, "", t0)) << "beyond the last part";
    std::string whole;
    for (std::size_t i = parts; i-- > 0;) {  // in any order
        EXPECT_TRUE(held.let_go().empty()) << "held while a part is left, part " << i;
        auto part = held.take(id, i, "=", t0);
        ASSERT_TRUE(part) << i;
        ASSERT_TRUE(part->starts_with("=")) << i;
        if (i > 0) {
            EXPECT_TRUE(part->starts_with(R"(={"id":)")) << "rows whole, part " << i;
        }
        whole.insert(0, part->substr(1));
        EXPECT_FALSE(held.take(id, i, "", t0)) << "a second time";
    }
    EXPECT_EQ(whole, rows);
    EXPECT_EQ(held.size(), 1u) << "gone with its last part";
    EXPECT_EQ(held.let_go(), std::vector<std::string>{rows}) << "handed over to be freed, once";
    EXPECT_TRUE(held.let_go().empty());
    EXPECT_FALSE(held.take(second.substr(1, 48), 0, "", t0 + std::chrono::seconds(61)));
    EXPECT_EQ(held.size(), 0u);
}

// The bridge's sweep drops an answer the page never came back for, with no other call to notice it.
TEST(Bridge, HeldAnswersSwept) {
    HeldAnswers held;
    const auto t0 = HeldAnswers::Clock::time_point{} + std::chrono::hours(1);
    held.hold("[1]", t0);
    const std::string later = held.hold("[2]", t0 + std::chrono::seconds(30));
    held.drop_stale(t0 + std::chrono::seconds(61));
    EXPECT_EQ(held.size(), 1u);
    EXPECT_TRUE(held.take(later.substr(1, 48), 0, "", t0 + std::chrono::seconds(61)));
}

}  // namespace
}  // namespace kavrel::shell
