/*
 * Checks the waiting primitives from the outside: tasks are parked on a token, a timer, a group or
 * a one-shot channel, then released by a value, a cancellation or the loss of the other side.
 * Results are read after block_on returns, or polled with eventually where a detached task
 * produces them.
 */
#include <stdexcept>

#include "kavrel/rt/cancellation.hpp"
#include "kavrel/rt/oneshot.hpp"
#include "kavrel/rt/task_group.hpp"
#include "kavrel/rt/timeout.hpp"
#include "test_util.hpp"

namespace kavrel::rt {
namespace {

using namespace std::chrono_literals;

TEST(CancellationToken, WakesEveryWaiterAndStaysSet) {
    Runtime rt;
    CancellationToken token;
    std::atomic<int> woken{0};
    // Coroutine lambdas take what they use as parameters: captures die with the temporary closure.
    for (int i = 0; i < 3; ++i)
        rt.spawn([](CancellationToken copy, std::atomic<int>& woken) -> Task<void> {
            co_await copy.cancelled();
            ++woken;
        }(token, woken));
    EXPECT_FALSE(token.is_cancelled());
    // A task that has not parked yet is released too: its ready check finds the flag set and it
    // goes on without waiting.
    token.cancel();
    EXPECT_TRUE(test::eventually([&] { return woken == 3; }));
    rt.block_on(token.cancelled());  // already set: no wait
    EXPECT_TRUE(token.is_cancelled());
}

TEST(WithTimeout, GivesValueOrCancelsTheSlowOperation) {
    Runtime rt;
    // The operation needs about 1 ms of its 5 s, so the value 7 comes back and the timer is
    // cancelled.
    auto fast = rt.block_on([]() -> Task<std::expected<int, TimedOut>> {
        co_return co_await with_timeout(
            []() -> Task<int> {
                co_await sleep_for(1ms);
                co_return 7;
            }(),
            5s);
    }());
    EXPECT_EQ(fast, 7);

    std::atomic<bool> aborted{false};
    auto slow = rt.block_on([&]() -> Task<std::expected<void, TimedOut>> {
        co_return co_await with_timeout(
            [&]() -> Task<void> {
                try {
                    co_await sleep_for(10s);
                } catch (const std::system_error&) {
                    // The time-out waits for both branches to end before it returns, so this is
                    // set by the time block_on gives back the result.
                    aborted = true;
                    throw;
                }
            }(),
            20ms);
    }());
    EXPECT_FALSE(slow.has_value());
    EXPECT_TRUE(aborted);
}

TEST(TaskGroup, CancelAllEndsWaitingTasksAndWaitAllReturns) {
    Runtime rt;
    TaskGroup group(rt.executor());
    std::atomic<int> cancelled{0};
    for (int i = 0; i < 4; ++i)
        group.spawn([](std::atomic<int>& cancelled) -> Task<void> {
            try {
                co_await never();
            } catch (const std::system_error&) {
                ++cancelled;
                // Passed on so that the group itself sees operation_aborted and has to tell it
                // from a failure.
                throw;
            }
        }(cancelled));
    // No wait is needed before this check: spawn() registers a task at once, and never() does not
    // end by itself.
    EXPECT_EQ(group.size(), 4u);
    group.cancel_all();
    rt.block_on(group.wait_all());
    // Each task counts itself before it ends and so before its entry is removed; wait_all()
    // therefore cannot return with fewer than four.
    EXPECT_EQ(cancelled, 4);
    EXPECT_EQ(group.size(), 0u);
    EXPECT_FALSE(group.first_failure()) << "a cancellation is not a failure";
}

TEST(TaskGroup, WaitAllWaitsForFinishingTasksAndKeepsFailures) {
    Runtime rt;
    TaskGroup group(rt.executor());
    rt.block_on(group.wait_all());  // empty group: at once
    std::atomic<int> finished{0};
    for (int i = 0; i < 3; ++i)
        group.spawn([](int i, std::atomic<int>& finished) -> Task<void> {
            // The sleeps last 0, 5 and 10 ms, so the tasks end at different times around the
            // failure at 1 ms.
            co_await sleep_for(std::chrono::milliseconds(5 * i));
            ++finished;
        }(i, finished));
    group.spawn([]() -> Task<void> {
        co_await sleep_for(1ms);
        throw std::runtime_error("task fault");
    }());
    // A failing task does not cancel its siblings or make this wait throw, which is why all three
    // still finish and the exception has to be fetched separately.
    rt.block_on(group.wait_all());
    EXPECT_EQ(finished, 3);
    ASSERT_TRUE(group.first_failure());
    EXPECT_THROW(std::rethrow_exception(group.first_failure()), std::runtime_error);
}

TEST(Oneshot, DeliversValueOrNothingWhenSenderDropped) {
    Runtime rt;
    auto [tx, rx] = make_oneshot<std::string>();
    rt.spawn([](OneshotSender<std::string> tx) -> Task<void> {
        // The delay gives receive() time to park, so the value normally arrives at a waiting
        // receiver.
        co_await sleep_for(5ms);
        tx.send("reply");
    }(std::move(tx)));
    EXPECT_EQ(rt.block_on(rx.receive()), "reply");

    // The sender is moved into a scope that ends without a send, and its destruction alone must
    // complete the receive with nothing.
    auto [tx2, rx2] = make_oneshot<std::string>();
    { auto gone = std::move(tx2); }
    EXPECT_EQ(rt.block_on(rx2.receive()), std::nullopt);
}

}  // namespace
}  // namespace kavrel::rt
