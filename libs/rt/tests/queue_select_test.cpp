/*
 * Checks how queues and biased selects behave when several things are ready or waiting at once.
 * Tests that depend on who parks first use a single worker and settle(), which turns spawn order
 * into a known state. The select tests build sources from a function that polls and one that
 * waits, so readiness can be set by hand and the choice among ready sources compared with their
 * order.
 */
#include <mutex>
#include <vector>

#include "kavrel/rt/cancellation.hpp"
#include "kavrel/rt/queue.hpp"
#include "kavrel/rt/select.hpp"
#include "kavrel/rt/timeout.hpp"
#include "test_util.hpp"

namespace kavrel::rt {
namespace {

using namespace std::chrono_literals;

// With one worker, tasks start in the order they were spawned, and a task run by block_on afterwards starts
// only once the earlier ones have parked.
void settle(Runtime& rt) {
    rt.block_on([]() -> Task<void> { co_return; }());
}

TEST(Queue, BoundedFifoWithWaitingSendersInOrder) {
    Runtime rt({.workers = 1});
    auto [tx, rx] = make_queue<int>(2);
    // try_send returns a refused value to the caller, so an empty result means the value was
    // accepted.
    EXPECT_EQ(tx.try_send(1), std::nullopt);
    EXPECT_EQ(tx.try_send(2), std::nullopt);
    EXPECT_EQ(tx.try_send(3), 3) << "full";
    std::atomic<int> sent{0};
    // The queue is full with 1 and 2, so these two sends must wait, 3 ahead of 4.
    for (int v : {3, 4}) {
        rt.spawn([](Sender<int> s, int v, std::atomic<int>& sent) -> Task<void> {
            if (co_await s.send(v)) ++sent;
        }(tx, v, sent));
    }
    settle(rt);
    EXPECT_EQ(sent, 0);
    std::vector<int> got;
    // Four values pass through two places: 3 and 4 can enter only as receives make room, and must
    // still come out behind 1 and 2.
    while (got.size() < 4) {
        auto v = rt.block_on(rx.receive());
        ASSERT_TRUE(v);
        got.push_back(*v);
    }
    EXPECT_EQ(got, (std::vector<int>{1, 2, 3, 4}));
    // A value can be received before its sender's task has resumed and counted it, hence the
    // polling.
    EXPECT_TRUE(test::eventually([&] { return sent == 2; }));
}

TEST(Queue, FinishesWhenEverySenderIsGone) {
    Runtime rt;
    auto [tx, rx] = make_queue<int>(4);
    {
        // Both the copy and the moved original die at the end of this scope, so no sender is left
        // while the 9 is still queued.
        auto copy = tx;
        EXPECT_EQ(copy.try_send(9), std::nullopt);
        auto gone = std::move(tx);
    }
    EXPECT_FALSE(rx.finished()) << "a value is still queued";
    EXPECT_EQ(rt.block_on(rx.receive()), 9);
    EXPECT_TRUE(rx.finished());
    EXPECT_EQ(rt.block_on(rx.receive()), std::nullopt);
}

TEST(Queue, ClosedReceiverRefusesSenders) {
    Runtime rt({.workers = 1});
    auto [tx, rx] = make_queue<int>(1);
    EXPECT_EQ(tx.try_send(1), std::nullopt);
    // Stays -1 until the send answers; a refusal is then stored as 0 and an acceptance would be 1.
    std::atomic<int> result{-1};
    rt.spawn([](Sender<int> s, std::atomic<int>& result) -> Task<void> { result = co_await s.send(2); }(
                                                             tx, result));
    settle(rt);
    EXPECT_EQ(result, -1) << "waits for room";
    rx.close();
    EXPECT_TRUE(test::eventually([&] { return result == 0; }));
    // A send that starts after the close is refused as well, not only one that was already
    // waiting.
    EXPECT_FALSE(rt.block_on(tx.send(3)));
}

TEST(Queue, ReadableTakesNothing) {
    Runtime rt;
    auto [tx, rx] = make_queue<int>(1);
    EXPECT_EQ(tx.try_send(5), std::nullopt);
    rt.block_on(rx.readable());
    // If the first wait had taken the 5, this one would have nothing to complete it and the test
    // would hang.
    rt.block_on(rx.readable());
    EXPECT_EQ(rx.try_receive(), 5);
}

// Three sources each made of a token: ready once set.
struct Flags {
    CancellationToken a, b, c;
    Source<char> source(CancellationToken t, char name) {
        // Pairs a poll, which gives the name or nothing, with a wait that ends once the token is
        // set. Both closures hold a copy of the token, and the coroutine from cancelled() refers
        // to that copy when it starts, so the source must live until then.
        return {[t, name]() -> std::optional<char> {
                    if (t.is_cancelled()) return name;
                    return std::nullopt;
                },
                [t]() { return t.cancelled(); }};
    }
};

struct SelectCase {
    std::string name;
    std::string ready_at_once;  // which flags are set before the select
    std::string ready_later;    // set together by another task while it waits
    char expected;
};

class BiasedSelect : public ::testing::TestWithParam<SelectCase> {};

TEST_P(BiasedSelect, TakesEarliestReadySourceInOrder) {
    // One worker: the setter sets its flags in one go before the select can look again.
    Runtime rt({.workers = 1});
    Flags f;
    auto set = [&](const std::string& which) {
        // Flags are set in the order of the letters, and a letter other than a or b sets c.
        for (char ch : which) (ch == 'a' ? f.a : ch == 'b' ? f.b : f.c).cancel();
    };
    set(GetParam().ready_at_once);
    auto later = GetParam().ready_later;
    // The task's copy of set still refers to f. That holds because the select, on the same single
    // worker, cannot finish until the whole string has been set.
    if (!later.empty())
        rt.spawn([](std::function<void(const std::string&)> set, std::string later) -> Task<void> {
            co_await sleep_for(20ms);
            set(later);
        }(set, later));
    // The argument order is the priority: a before b before c.
    char got = rt.block_on(biased_select(f.source(f.a, 'a'), f.source(f.b, 'b'), f.source(f.c, 'c')));
    EXPECT_EQ(got, GetParam().expected);
}

// LaterTogether sets c, then b, then a, yet expects a: after waking, the choice follows source
// order and not the order in which the flags were set.
INSTANTIATE_TEST_SUITE_P(
    Cases, BiasedSelect,
    ::testing::Values(SelectCase{"AllReady", "abc", "", 'a'}, SelectCase{"LastTwoReady", "bc", "", 'b'},
                      SelectCase{"OnlyLast", "c", "", 'c'}, SelectCase{"LaterSecond", "", "b", 'b'},
                      SelectCase{"LaterTogether", "", "cba", 'a'}, SelectCase{"LaterThird", "", "c", 'c'}),
    [](const auto& info) { return info.param.name; });

TEST(BiasedSelect, QueueBehindEarlierSourceKeepsItsMessage) {
    Runtime rt;
    auto [tx, rx] = make_queue<int>(4);
    CancellationToken exited;
    // The closures refer to the variable exited, so the token assigned to it later is the one they
    // look at in the second select.
    Source<std::string> exit_source{[&]() -> std::optional<std::string> {
                                        if (exited.is_cancelled()) return "exited";
                                        return std::nullopt;
                                    },
                                    [&] { return exited.cancelled(); }};
    Source<std::string> queue_source{[&]() -> std::optional<std::string> {
                                         if (auto v = rx.try_receive()) return "msg " + std::to_string(*v);
                                         return std::nullopt;
                                     },
                                     [&] { return rx.readable(); }};
    EXPECT_EQ(tx.try_send(1), std::nullopt);
    exited.cancel();
    // Both sources are ready here. Polling the queue as well would take the 1 out, and the second
    // select would then have no message to return.
    EXPECT_EQ(rt.block_on(biased_select(exit_source, queue_source)), "exited");
    // A set token stays set, so a fresh one is needed to make this source not ready.
    exited = CancellationToken{};
    EXPECT_EQ(rt.block_on(biased_select(exit_source, queue_source)), "msg 1");
}

}  // namespace
}  // namespace kavrel::rt
