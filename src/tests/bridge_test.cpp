// The bridge's messages: what the shell accepts from the page and the texts it sends back.
#include "kavrel/shell/bridge.hpp"

#include <gtest/gtest.h>

namespace kavrel::shell {
namespace {

TEST(Bridge, Messages) {
    const std::string t = "0123abcd";
    auto cmd = parse_bridge_message(R"({"token":"0123abcd","cmd":"connect","args":{"id":5}})", t);
    ASSERT_TRUE(cmd);
    ASSERT_TRUE(std::holds_alternative<CommandCall>(*cmd));
    EXPECT_EQ(std::get<CommandCall>(*cmd).name, "connect");
    EXPECT_EQ(std::get<CommandCall>(*cmd).args_json, R"({"id":5})");
    auto bare = parse_bridge_message(R"({"token":"0123abcd","cmd":"groups"})", t);
    ASSERT_TRUE(bare);
    EXPECT_EQ(std::get<CommandCall>(*bare).args_json, "{}");
    EXPECT_TRUE(std::holds_alternative<AppVersionQuery>(
        *parse_bridge_message(R"({"token":"0123abcd","query":"appVersion"})", t)));
    EXPECT_EQ(std::get<OpenUrlCall>(
                  *parse_bridge_message(R"({"token":"0123abcd","query":"openUrl","url":"tel:1"})", t))
                  .url,
              "tel:1");
    const char* refused[] = {
        R"({"cmd":"connect"})",                            // no token: another frame
        R"({"token":"wrong","cmd":"connect"})",            // a guessed token
        R"({"token":"0123abcd","cmd":5})",                 // a name that is not text
        R"({"token":"0123abcd","query":"setAutostart"})",  // not a query the page holds
        R"({"token":"0123abcd","query":"openUrl"})",       // no address
        R"({"token":"0123abcd","token":"0123abcd","cmd":"x"})",
        R"("connect")",
        "not json",
    };
    for (const char* m : refused) EXPECT_FALSE(parse_bridge_message(m, t)) << m;
    EXPECT_FALSE(parse_bridge_message(R"({"token":"","cmd":"x"})", ""));
}

TEST(Bridge, RepliesEventsAndOrigin) {
    EXPECT_EQ(reply_ok(R"({"os":"linux"})"), R"({"ok":true,"value":{"os":"linux"}})");
    EXPECT_EQ(reply_error("App đang khoá"), R"({"ok":false,"error":"App đang khoá"})");
    EXPECT_EQ(reply_error("a\"b\n"), R"({"ok":false,"error":"a\"b\n"})");
    EXPECT_EQ(event_script("check-done", R"({"total":3,"cancelled":false})"),
              R"(window.__kavrel&&window.__kavrel.emit("check-done",{"total":3,"cancelled":false});)");
    EXPECT_NE(bridge_script("abc").find("const token = \"abc\";"), std::string::npos);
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

}  // namespace
}  // namespace kavrel::shell
