// Waits with either guard: the lock is let go while waiting (the change is made under it) and held again
// when the wait ends; a wait with a time ends when it runs out.
#include <gtest/gtest.h>

#include <chrono>
#include <stop_token>
#include <thread>

#include "kavrel/sync/cond_var.hpp"
#include "kavrel/sync/guarded.hpp"
#include "kavrel/sync/mutex.hpp"
#include "kavrel/sync/sleep.hpp"

namespace kavrel::sync {
namespace {

using namespace std::chrono_literals;

// Enough rounds for waits and changes to interleave; both counting tests stop at exactly this
// value.
constexpr int kSteps = 100;

struct Counter {
    Mutex mutex;
    int count KAVREL_GUARDED_BY(mutex) = 0;
    CondVar changed;
};

TEST(CondVar, WaitsWithAHeldMutexForChangesMadeUnderIt) {
    Counter c;
    std::jthread counter([&] {
        for (int i = 0; i < kSteps; ++i) {
            {
                // The inner scope ends the hold before notify_one(), so the woken waiter need not
                // block on a mutex the notifier still has.
                auto held = c.mutex.lock();
                ++c.count;
            }
            c.changed.notify_one();
        }
    });
    // The thread may already have counted to the end by now; the loop tests the count first, so it
    // then never waits for a notification that has passed.
    auto held = c.mutex.lock();
    while (c.count < kSteps) c.changed.wait(held);
    EXPECT_EQ(c.count, kSteps);
}

TEST(CondVar, WaitsWithALockedValueForChangesMadeUnderIt) {
    Guarded<int> count(0);
    CondVar changed;
    std::jthread counter([&] {
        for (int i = 0; i < kSteps; ++i) {
            // The temporary guard lives until the end of this statement, so the lock is free again
            // before notify_all().
            ++*count.lock();
            changed.notify_all();
        }
    });
    auto held = count.lock();
    while (*held < kSteps) changed.wait(held);
    EXPECT_EQ(*held, kSteps);
}

TEST(CondVar, TimedWaitsSayWhenTheTimeRanOut) {
    Counter c;
    auto held = c.mutex.lock();
    EXPECT_FALSE(c.changed.wait_for(held, 1ms));
    // A deadline already in the past must also report false, and must still leave the lock held.
    EXPECT_FALSE(c.changed.wait_until(held, std::chrono::steady_clock::now() - 1s));
    ++c.count;  // still held
    EXPECT_EQ(c.count, 1);
}

TEST(SleepOrStop, EndsAtTheStopRequest) {
    std::stop_source early;
    // Requested before the sleep begins, so the one-hour delay must not start to run.
    early.request_stop();
    EXPECT_FALSE(sleep_or_stop(early.get_token(), 1h));

    std::stop_source later;
    // Covers a request that arrives during the sleep: about 10 ms in, far short of the hour.
    std::jthread stopper([&] {
        std::this_thread::sleep_for(10ms);
        later.request_stop();
    });
    EXPECT_FALSE(sleep_or_stop(later.get_token(), 1h));
}

TEST(SleepOrStop, SleepsTheWholeDelayWhenNotStopped) {
    std::stop_source stop;
    // Taken before the sleep, so the measured time can't come out shorter than the delay itself.
    const auto started = std::chrono::steady_clock::now();
    EXPECT_TRUE(sleep_or_stop(stop.get_token(), 20ms));
    EXPECT_GE(std::chrono::steady_clock::now() - started, 20ms);
}

}  // namespace
}  // namespace kavrel::sync
