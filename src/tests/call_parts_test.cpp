// A long call's parts put together: in order, each checked as it comes, the unfinished calls bounded.
#include "kavrel/shell/call_parts.hpp"

#include <gtest/gtest.h>

#include "kavrel/shell/bridge.hpp"

namespace kavrel::shell {
namespace {

using Clock = CallParts::Clock;

CallPart part(std::string_view name, std::string_view which, std::string_view piece) {
    return {std::string(name), std::string(which), std::string(piece)};
}

TEST(CallParts, TheLastPartGivesTheWholeCall) {
    CallParts calls;
    const auto now = Clock::now();
    EXPECT_EQ(calls.add(part("delete_proxies", "a1:0:3", R"({"ids":[1,)"), now), std::nullopt);
    EXPECT_EQ(calls.add(part("check_proxies", "b-2:0:2", R"({"ids")"), now), std::nullopt)
        << "another call meanwhile";
    EXPECT_EQ(calls.add(part("delete_proxies", "a1:1:3", "2,3"), now), std::nullopt);
    auto whole = calls.add(part("delete_proxies", "a1:2:3", "]}"), now);
    ASSERT_TRUE(whole && *whole);
    EXPECT_EQ((*whole)->name, "delete_proxies");
    EXPECT_EQ((*whole)->args_json, R"({"ids":[1,2,3]})");
    whole = calls.add(part("check_proxies", "b-2:1:2", ":[]}"), now);
    ASSERT_TRUE(whole && *whole);
    EXPECT_EQ((*whole)->args_json, R"({"ids":[]})");
    EXPECT_EQ(calls.size(), 0u);
}

// Each case begins a call "c" of three parts with part 0, then sends the part; the part is refused with the
// reason, and the call is dropped (its next part is refused too) unless said otherwise.
TEST(CallParts, PartsOutOfTurnAreRefused) {
    const std::string too_long(kCallPart + 1, '1');
    struct Case {
        CallPart sent;
        std::string_view reason;
        bool dropped = true;
    };
    const Case cases[] = {
        {part("delete_proxies", "c:2:3", "]}"), "call part 2 of c came where part 1 was due"},  // one missing
        {part("delete_proxies", "c:0:3", "{"), "call part 0 of c sent twice"},
        {part("delete_proxies", "c:1:4", "1"), "call part 1 of c names another call"},
        {part("check_proxies", "c:1:3", "1"), "call part 1 of c names another call"},
        {part("delete_proxies", "c:1:3", too_long), "call part of 262145 bytes: at most 262144 are taken"},
        // A part not understood ends the call its id names, if any.
        {part("delete_proxies", "c:1:1", "1"), "call part not understood: c:1:1"},  // index past count
        {part("delete_proxies", "c:1", "1"), "call part not understood: c:1"},
        {part("delete_proxies", "c", "1"), "call part not understood: c"},
        {part("delete_proxies", "c:x:3", "1"), "call part not understood: c:x:3"},
        {part("delete_proxies", "c:-1:3", "1"), "call part not understood: c:-1:3"},
        {part("delete_proxies", "c:1:3:", "1"), "call part not understood: c:1:3:"},
        {part("delete_proxies", "c d:1:3", "1"), "call part not understood: c d:1:3", false},
        {part("delete_proxies", ":1:3", "1"), "call part not understood: :1:3", false},
        {part("delete_proxies", "cc:1:x", "1"), "call part not understood: cc:1:x", false},
        {part("delete_proxies", "d:1:3", "1"), "call part 1 of d without the parts before it", false},
        {part("delete_proxies", "d:0:1", "{}"), "call of 1 parts: from 2 to 256 are taken", false},
        {part("delete_proxies", "d:0:257", "{"), "call of 257 parts: from 2 to 256 are taken", false},
    };
    for (const auto& c : cases) {
        CallParts calls;
        const auto now = Clock::now();
        ASSERT_EQ(calls.add(part("delete_proxies", "c:0:3", "["), now), std::nullopt);
        auto refused = calls.add(c.sent, now);
        ASSERT_FALSE(refused) << c.sent.part;
        EXPECT_EQ(refused.error(), c.reason);
        auto next = calls.add(part("delete_proxies", "c:1:3", "1"), now);
        EXPECT_EQ(next.has_value(), !c.dropped) << c.sent.part;
        EXPECT_EQ(calls.size(), c.dropped ? 0u : 1u) << c.sent.part;
    }
}

// A page that starts calls and never ends them holds at most kUnfinishedCalls of them, each until a minute
// passes without a part.
TEST(CallParts, UnfinishedCallsAreBounded) {
    CallParts calls;
    auto now = Clock::now();
    for (std::size_t i = 0; i < kUnfinishedCalls; ++i)
        ASSERT_EQ(calls.add(part("groups", std::to_string(i) + ":0:2", "{"), now), std::nullopt);
    auto refused = calls.add(part("groups", "x:0:2", "{"), now);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "too many calls still being sent: at most 4");
    EXPECT_EQ(calls.size(), kUnfinishedCalls);

    now += std::chrono::seconds(50);
    ASSERT_EQ(calls.add(part("groups", "0:1:2", "}"), now).value()->args_json, "{}") << "not stale yet";
    now += std::chrono::seconds(11);
    EXPECT_EQ(calls.add(part("groups", "x:0:2", "{"), now), std::nullopt) << "the others went after a minute";
    EXPECT_EQ(calls.size(), 1u);
    refused = calls.add(part("groups", "1:1:2", "}"), now);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "call part 1 of 1 without the parts before it");
}

// The bridge's sweep drops a call left unfinished a minute, with no other part coming, and lets its text go.
TEST(CallParts, TheSweepDropsACallLeftUnfinished) {
    CallParts calls;
    auto now = Clock::now();
    ASSERT_EQ(calls.add(part("groups", "a:0:3", "{"), now), std::nullopt);
    ASSERT_EQ(calls.add(part("groups", "b:0:2", "{"), now), std::nullopt);
    now += std::chrono::seconds(40);
    ASSERT_EQ(calls.add(part("groups", "a:1:3", "\"\""), now), std::nullopt);
    now += std::chrono::seconds(30);
    calls.drop_stale(now);
    EXPECT_EQ(calls.size(), 1u) << "b had no part for 70 s, a for 30 s";
    auto whole = calls.add(part("groups", "a:2:3", ":1}"), now);
    ASSERT_TRUE(whole && *whole);
    EXPECT_EQ((*whole)->args_json, R"({"":1})");
    auto late = calls.add(part("groups", "b:1:2", "}"), now);
    ASSERT_FALSE(late);
    EXPECT_EQ(late.error(), "call part 1 of b without the parts before it");
}

// The arguments' bound: 256 parts of at most a quarter of a mebibyte.
TEST(CallParts, TheLongestCallIsTaken) {
    CallParts calls;
    const std::string piece(kCallPart, ' ');
    const auto now = Clock::now();
    for (std::size_t i = 0; i + 1 < kCallParts; ++i)
        ASSERT_EQ(calls.add(part("groups", "m:" + std::to_string(i) + ":256", piece), now), std::nullopt);
    auto whole = calls.add(part("groups", "m:255:256", piece), now);
    ASSERT_TRUE(whole && *whole);
    EXPECT_EQ((*whole)->args_json.size(), kCallPart * kCallParts);
}

// A call longer than the parts taken is refused in its command's own words, as the window's table gives
// them (an import too long says the import's bound, whatever its length); a call within them is taken.
TEST(CallParts, ACallOfMorePartsThanTakenIsRefusedInItsCommandsWords) {
    CallParts calls([](std::string_view name) { return "refused as " + std::string(name) + " refuses"; });
    const auto now = Clock::now();
    const std::string too_many = "e:0:" + std::to_string(kCallParts + 1);
    auto refused = calls.add(part("import_proxies", too_many, "{"), now);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "refused as import_proxies refuses");
    EXPECT_EQ(calls.size(), 0u);
    const std::string most = "f:0:" + std::to_string(kCallParts);
    EXPECT_EQ(calls.add(part("import_proxies", most, "{"), now), std::nullopt);
    EXPECT_EQ(calls.size(), 1u);
}

}  // namespace
}  // namespace kavrel::shell
