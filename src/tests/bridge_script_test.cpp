// The bridge script at work in JavaScriptCore, the engine of the window's web view: the page's calls reach
// the shell as messages it accepts, answers and failures come back as the page's values and errors, a held
// answer is fetched part by part, and events reach the page's handler. The message handler is a stand-in with
// WebKit's shape (postMessage gives a promise that the shell's reply settles); the shell's side is the real
// message reader and held answers, answering as the web view does.
#include <gtest/gtest.h>
#include <jsc/jsc.h>

#include <string>
#include <vector>

#include "kavrel/json/writer.hpp"
#include "kavrel/shell/bridge.hpp"
#include "kavrel/shell/call_parts.hpp"
#include "kavrel/shell/posted_message.hpp"

namespace kavrel::shell {
namespace {

constexpr std::string_view kToken = "0123456789abcdef0123456789abcdef0123456789abcdef";

// window.webkit.messageHandlers.kavrel as WebKit gives it to the main frame: postMessage keeps the message
// and gives a promise, resolved with the reply's value or rejected with an Error carrying its message.
constexpr std::string_view kHandlerStandIn = R"JS(
  globalThis.window = globalThis;
  var posted = [];
  window.webkit = { messageHandlers: { kavrel: {
    postMessage(message) {
      return new Promise((resolve, reject) => posted.push({ message, resolve, reject }));
    },
  } } };
  // What a page's call came to: its value as JSON, or its error's message.
  var outcome = {};
  function call(key, message) {
    window.webkit.messageHandlers.kavrel.postMessage(message).then(
      (value) => { outcome[key] = { value }; },
      (e) => { outcome[key] = { error: e instanceof Error ? e.message : String(e) }; });
  }
)JS";

// A JavaScript string literal of the text.
std::string js_string(std::string_view text) {
    std::string out;
    json::append_string(out, text);
    return out;
}

class Page {
  public:
    explicit Page(bool with_handler = true) : context_(jsc_context_new()) {
        if (with_handler) run(kHandlerStandIn);
    }
    ~Page() {
        for (JSCValue* v : values_) g_object_unref(v);
        g_object_unref(context_);
    }
    Page(const Page&) = delete;
    Page& operator=(const Page&) = delete;

    // Runs code (its promise jobs too); its value as text, or "exception: " and the exception's message.
    std::string run(std::string_view code) {
        JSCValue* value = jsc_context_evaluate(context_, code.data(), static_cast<gssize>(code.size()));
        std::string out;
        if (JSCException* e = jsc_context_get_exception(context_); e != nullptr) {
            out = std::string("exception: ") + jsc_exception_get_message(e);
            jsc_context_clear_exception(context_);
        } else {
            char* text = jsc_value_to_string(value);
            out = text;
            g_free(text);
        }
        g_object_unref(value);
        return out;
    }

    // The messages posted so far, as the shell reads them; a message it cannot read as an empty one.
    std::vector<PostedMessage> posts() {
        std::vector<PostedMessage> out;
        const int n = std::stoi(run("posted.length"));
        for (int i = 0; i < n; ++i)
            out.push_back(read_posted_message(value("posted[" + std::to_string(i) + "].message"))
                              .value_or(PostedMessage{}));
        return out;
    }
    // What the shell reads of a value made by code.
    std::optional<PostedMessage> read(std::string_view code) { return read_posted_message(value(code)); }
    void reply_value(std::size_t post, std::string_view text) {
        run("posted[" + std::to_string(post) + "].resolve(" + js_string(text) + ")");
    }
    void reply_error(std::size_t post, std::string_view text) {
        run("posted[" + std::to_string(post) + "].reject(new Error(" + js_string(text) + "))");
    }
    // What the page's call under key came to, as JSON.
    std::string outcome(std::string_view key) {
        return run("JSON.stringify(outcome[" + js_string(key) + "])");
    }

  private:
    // The value of code, kept until the page goes.
    JSCValue* value(std::string_view code) {
        JSCValue* v = jsc_context_evaluate(context_, code.data(), static_cast<gssize>(code.size()));
        values_.push_back(v);
        return v;
    }
    JSCContext* context_;
    std::vector<JSCValue*> values_;
};

// The shell's side, as the web view answers: every message not answered yet, a command with its result (a
// large one held), a part of a held answer as an error marked "=", a message without this run's token
// refused.
class Shell {
  public:
    explicit Shell(Page& page) : page_(page) {}

    // Answers until the page posts nothing new; command results come from answer(name, args_json), a long
    // call's once its last part came.
    template <class Answer>
    void serve(Answer answer) {
        for (auto posts = page_.posts(); answered_ < posts.size(); posts = page_.posts()) {
            for (; answered_ < posts.size(); ++answered_) {
                auto call = bridge_call(posts[answered_], kToken);
                if (!call) {
                    page_.reply_error(answered_, kNotAllowed);
                } else if (auto* command = std::get_if<CommandCall>(&*call)) {
                    std::string result = answer(command->name, command->args_json);
                    page_.reply_value(answered_,
                                      result.size() >= kHeldAnswer ? held_.hold(result, now_) : result);
                } else if (auto* piece = std::get_if<CallPart>(&*call)) {
                    auto whole = calls_.add(*piece, now_);
                    if (!whole)
                        page_.reply_error(answered_, whole.error());
                    else if (*whole)
                        page_.reply_value(answered_, answer((*whole)->name, (*whole)->args_json));
                    else
                        page_.reply_value(answered_, "null");
                } else if (auto* part = std::get_if<AnswerPartCall>(&*call)) {
                    auto text = held_.take(part->id, part->index, "=", now_);
                    if (text)
                        page_.reply_error(answered_, *text);
                    else
                        page_.reply_value(answered_, "null");
                }
            }
        }
    }
    HeldAnswers& held() { return held_; }

  private:
    Page& page_;
    std::size_t answered_ = 0;
    HeldAnswers held_;
    CallParts calls_;
    HeldAnswers::Clock::time_point now_ = HeldAnswers::Clock::now();
};

TEST(BridgeScript, CallsReachTheShellWithTheToken) {
    Page page;
    ASSERT_EQ(page.run(bridge_script(kToken)), "undefined");
    page.run(R"(call("a", { cmd: "connect", args: { id: 5 } });
                call("b", { cmd: "list_proxies", args: { q: "é" }, raw: true });
                call("c", { cmd: "groups" });
                call("d", { cmd: "delete_proxies", args: { ids: Array.from({ length: 10000 }, (_, i) => i + 1) } });)");
    const auto posts = page.posts();
    ASSERT_EQ(posts.size(), 4u);
    EXPECT_EQ(posts[0].token, kToken);
    EXPECT_EQ(posts[0].cmd, "connect");
    EXPECT_EQ(posts[0].args_json, R"({"id":5})") << "the arguments as text";
    EXPECT_EQ(posts[1].args_json, R"({"q":"é"})");
    EXPECT_EQ(page.run("JSON.stringify(Object.keys(posted[1].message.message))"), R"(["cmd","args"])")
        << "raw stays in the page";
    EXPECT_EQ(posts[2].args_json, "{}");
    std::string ids = R"({"ids":[)";
    for (int i = 1; i <= 10000; ++i) ids += (i > 1 ? "," : "") + std::to_string(i);
    EXPECT_TRUE(posts[3].args_json == ids + "]}") << "ten thousand ids in one message";
    EXPECT_EQ(posts[3].part, "");
    auto call = bridge_call(posts[0], kToken);
    ASSERT_TRUE(call);
    EXPECT_EQ(std::get<CommandCall>(*call).name, "connect");
    EXPECT_EQ(std::get<CommandCall>(*call).args_json, R"({"id":5})");
}

// Only a message of the bridge script's shape is read: texts where it puts texts.
TEST(BridgeScript, MessagesOfAnotherShapeAreNotRead) {
    Page page;
    const std::string token = js_string(kToken);
    auto read = page.read("({ token: " + token + R"(, message: { cmd: "groups", args: "{}" } }))");
    ASSERT_TRUE(read);
    EXPECT_EQ(read->args_json, "{}");
    read = page.read("({ token: " + token + R"(, message: { cmd: "groups", args: "{", part: "a:0:2" } }))");
    ASSERT_TRUE(read);
    EXPECT_EQ(read->part, "a:0:2");
    const std::string others[] = {
        R"({ cmd: "groups", args: "{}" })",                                     // no token, no message
        "({ token: " + token + R"(, message: { cmd: "groups", args: {} } }))",  // arguments as a value
        "({ token: " + token + R"(, message: { cmd: 5, args: "{}" } }))",
        "({ token: " + token + R"(, message: { cmd: "groups", args: "{}", part: 5 } }))",  // part not a text
        "({ token: " + token + R"(, message: "groups" }))",
        "({ token: 5, message: { cmd: \"groups\", args: \"{}\" } })",
        R"("groups")",
        "null",
    };
    for (const auto& other : others) EXPECT_FALSE(page.read(other)) << other;
}

// A long argument text crosses in parts, one message at a time, each with the token and at most kCallPart
// bytes, never cut between the halves of a character outside the first plane; the last part's reply is the
// call's.
TEST(BridgeScript, LongCallsCrossInParts) {
    Page page;
    page.run(bridge_script(kToken));
    page.run(
        R"(call("long", { cmd: "check_proxies", args: { ids: Array.from({ length: 100000 }, (_, i) => i + 1),
                                                             q: "é😀".repeat(60000) } });)");
    ASSERT_EQ(page.posts().size(), 1u) << "one part at a time";
    std::string args;
    Shell shell(page);
    shell.serve([&](const std::string& name, const std::string& text) {
        args = text;
        return name == "check_proxies" ? R"({"ok":1})" : "null";
    });
    EXPECT_EQ(page.outcome("long"), R"({"value":{"ok":1}})");
    EXPECT_EQ(page.run("JSON.stringify({ ids: Array.from({ length: 100000 }, (_, i) => i + 1), q: "
                       "\"é😀\".repeat(60000) }) === " +
                       js_string(args)),
              "true")
        << "the parts join to the text the page made";
    const auto posts = page.posts();
    ASSERT_GE(posts.size(), 6u);
    for (std::size_t i = 0; i < posts.size(); ++i) {
        EXPECT_EQ(posts[i].token, kToken);
        EXPECT_EQ(posts[i].cmd, "check_proxies");
        EXPECT_LE(posts[i].args_json.size(), kCallPart);
        EXPECT_TRUE(posts[i].part.ends_with(":" + std::to_string(i) + ":" + std::to_string(posts.size())))
            << posts[i].part;
        EXPECT_EQ(posts[i].part.substr(0, posts[i].part.find(':')),
                  posts[0].part.substr(0, posts[0].part.find(':')));
    }

    // A refused part fails the call with the shell's reason, and no more parts are sent.
    page.run(
        R"(call("refused", { cmd: "delete_proxies", args: { ids: Array.from({ length: 100000 }, (_, i) => i + 1) } });)");
    const std::size_t first = page.posts().size() - 1;
    page.reply_value(first, "null");
    ASSERT_EQ(page.posts().size(), first + 2);
    page.reply_error(first + 1, "call part 1 of x came where part 2 was due");
    EXPECT_EQ(page.outcome("refused"), R"({"error":"call part 1 of x came where part 2 was due"})");
    EXPECT_EQ(page.posts().size(), first + 2);
}

TEST(BridgeScript, AnswersAndFailuresReachThePage) {
    Page page;
    page.run(bridge_script(kToken));
    page.run(R"(call("ok", { cmd: "connect", args: { id: 5 } });
                call("failed", { cmd: "connect", args: { id: 6 } });
                call("raw", { cmd: "groups", args: {}, raw: true });
                call("null", { cmd: "disconnect" });)");
    page.reply_value(0, R"({"state":"connected","name":"Tokyo \"1\""})");
    page.reply_error(1, "Không kết nối được: hết thời gian");
    page.reply_value(2, R"(["A","B"])");
    page.reply_value(3, "null");
    EXPECT_EQ(page.outcome("ok"), R"({"value":{"state":"connected","name":"Tokyo \"1\""}})");
    EXPECT_EQ(page.outcome("failed"), R"({"error":"Không kết nối được: hết thời gian"})");
    EXPECT_EQ(page.outcome("raw"), R"({"value":["[\"A\",\"B\"]"]})") << "the text itself, in one piece";
    EXPECT_EQ(page.outcome("null"), R"({"value":null})");
}

// A list of 100,000 rows: more than a held answer's threshold, in more parts than are asked for at once.
std::string long_list() {
    std::string rows = "[";
    for (int i = 0; i < 100000; ++i)
        rows += (i > 0 ? "," : "") + std::string(R"({"id":)") + std::to_string(i) + R"(,"name":"Máy chủ )" +
                std::to_string(i) + R"("})";
    return rows + "]";
}

TEST(BridgeScript, HeldAnswersAreFetchedPartByPart) {
    const std::string rows = long_list();
    ASSERT_GE(rows.size(), kHeldAnswer);
    const std::size_t parts = answer_cuts(rows, kAnswerPart).size() + 1;
    ASSERT_GE(parts, 3u);
    ASSERT_GE(parts, 10u);
    Page page;
    page.run(bridge_script(kToken));
    {
        // A few parts asked for at a time: hundreds at once stalled kavrel's main loop.
        Page watched;
        watched.run(bridge_script(kToken));
        watched.run(R"(call("value", { cmd: "list_proxies", args: {} });)");
        HeldAnswers held;
        watched.reply_value(0, held.hold(rows));
        EXPECT_EQ(watched.posts().size(), 1 + 8u) << "eight parts asked for";
        watched.reply_error(1, "=" + std::string(rows.substr(0, 10)));
        EXPECT_EQ(watched.posts().size(), 1 + 9u) << "the next one once a part came";
    }
    page.run(R"(call("value", { cmd: "list_proxies", args: {} });)");
    Shell shell(page);
    shell.serve([&](const std::string&, const std::string&) { return rows; });
    EXPECT_EQ(page.posts().size(), 1 + parts) << "every part asked for once";
    EXPECT_EQ(shell.held().size(), 0u) << "every part taken";
    EXPECT_EQ(page.run("JSON.stringify(outcome.value.value) === " + js_string(rows)), "true");

    // Raw: the parts as they arrive, which join to the text.
    page.run(
        R"(var pieces; window.webkit.messageHandlers.kavrel.postMessage({ cmd: "list_proxies", raw: true })
                  .then((t) => Promise.all(t)).then((all) => { pieces = all; });)");
    shell.serve([&](const std::string&, const std::string&) { return rows; });
    EXPECT_EQ(page.run("pieces.length"), std::to_string(parts));
    EXPECT_EQ(page.run("pieces.join('') === " + js_string(rows)), "true");
}

TEST(BridgeScript, ALostPartFailsTheCall) {
    Page page;
    page.run(bridge_script(kToken));
    page.run(R"(call("lost", { cmd: "list_proxies" }); call("refused", { cmd: "list_proxies" });)");
    page.reply_value(0, "@" + std::string(48, 'a') + ":2");
    page.reply_value(1, "@" + std::string(48, 'b') + ":1");
    auto posts = page.posts();
    ASSERT_EQ(posts.size(), 5u);
    auto part = bridge_call(posts[2], kToken);
    ASSERT_TRUE(part);
    EXPECT_EQ(std::get<AnswerPartCall>(*part).id, std::string(48, 'a'));
    EXPECT_EQ(std::get<AnswerPartCall>(*part).index, 0u);
    EXPECT_EQ(std::get<AnswerPartCall>(*bridge_call(posts[3], kToken)).index, 1u);
    page.reply_error(2, "=[1,");
    page.reply_value(3, "null");  // the shell no longer holds it
    page.reply_error(4, std::string(kNotAllowed));
    EXPECT_EQ(page.outcome("lost"), R"({"error":"answer lost"})");
    EXPECT_EQ(page.outcome("refused"), R"({"error":"not allowed"})");
}

TEST(BridgeScript, EventsReachThePagesHandler) {
    Page page;
    page.run(bridge_script(kToken));
    EXPECT_EQ(page.run(event_script("status", R"({"state":"connected"})")), "undefined")
        << "no handler yet: nothing happens";
    page.run(R"(var events = []; window.__kavrelEvent = (name, payload) => events.push([name, payload]);)");
    page.run(event_script("check-done", R"({"total":3,"cancelled":false})"));
    page.run(event_script("a\"b</script>", "null"));
    EXPECT_EQ(page.run("JSON.stringify(events)"),
              R"([["check-done",{"total":3,"cancelled":false}],["a\"b</script>",null]])");
}

// A frame without the handler (a page outside the app) is left as it was.
TEST(BridgeScript, WithoutTheHandlerItDoesNothing) {
    Page page(false);
    page.run("globalThis.window = globalThis; window.webkit = { messageHandlers: {} };");
    EXPECT_EQ(page.run(bridge_script(kToken)), "undefined");
    EXPECT_EQ(page.run("JSON.stringify(window.webkit) + Object.getOwnPropertySymbols(window).length"),
              R"({"messageHandlers":{}}0)");
}

}  // namespace
}  // namespace kavrel::shell
