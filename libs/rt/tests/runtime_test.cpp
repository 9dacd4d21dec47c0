/*
 * Checks that tasks and blocking work share a runtime without getting in each other's way:
 * blocking calls run on other threads, hand back values or exceptions, and resume the caller where
 * it was. Single-worker runtimes make thread identity and stalls visible, while the time-out race
 * uses four workers to provoke overlap. Detached tasks give nothing to wait on, so their effects
 * are polled.
 */
#include <atomic>
#include <stdexcept>

#include "kavrel/rt/runtime.hpp"
#include "kavrel/rt/timeout.hpp"
#include "test_util.hpp"

namespace kavrel::rt {
namespace {

using namespace std::chrono_literals;

TEST(Runtime, BlockingRunsOffTheWorkersAndReturnsItsValue) {
    Runtime rt({.workers = 1, .blocking_threads = 1});
    auto [worker, pool,
          value] = rt.block_on([&]() -> Task<std::tuple<std::thread::id, std::thread::id, int>> {
        auto worker = std::this_thread::get_id();
        auto [pool, value] = co_await rt.blocking([] { return std::pair{std::this_thread::get_id(), 42}; });
        // Comparing thread ids works only because there is a single worker; with more, a task may
        // resume on another one.
        EXPECT_EQ(std::this_thread::get_id(), worker) << "resumes on the caller's executor";
        co_return std::tuple{worker, pool, value};
    }());
    EXPECT_NE(worker, pool);
    EXPECT_EQ(value, 42);
}

TEST(Runtime, BlockingPassesExceptionsAndVoid) {
    Runtime rt;
    std::atomic<bool> ran{false};
    // Captures are fine in this coroutine lambda because the closure lives to the end of the full
    // expression, and block_on returns only after the task is done.
    rt.block_on([&]() -> Task<void> { co_await rt.blocking([&] { ran = true; }); }());
    EXPECT_TRUE(ran);
    EXPECT_THROW(rt.block_on([&]() -> Task<int> {
        co_return co_await rt.blocking([]() -> int { throw std::runtime_error("boom"); });
    }()),
                 std::runtime_error);
}

TEST(Runtime, BlockingWorkDoesNotStallTasks) {
    Runtime rt({.workers = 1, .blocking_threads = 1});
    std::atomic<bool> timer_done{false}, blocking_done{false};
    bool timer_first = rt.block_on([&]() -> Task<bool> {
        rt.spawn([](std::atomic<bool>& timer_done) -> Task<void> {
            co_await sleep_for(10ms);
            timer_done = true;
        }(timer_done));
        co_await rt.blocking([&] {
            // Holds its thread until the timer task has run. If this were the only worker, the 10
            // ms timer could not be served, the poll would give up after 2 s and timer_done would
            // still be false.
            test::eventually([&] { return timer_done.load(); }, 2000ms);
            blocking_done = true;
        });
        co_return timer_done.load();
    }());
    EXPECT_TRUE(timer_first);
    EXPECT_TRUE(blocking_done);
}

TEST(Runtime, SpawnedTaskRunsDetached) {
    Runtime rt;
    std::atomic<int> count{0};
    for (int i = 0; i < 10; ++i)
        rt.spawn([](std::atomic<int>& count) -> Task<void> {
            ++count;
            co_return;
        }(count));
    // count is destroyed before rt, so the test must see all ten increments before it leaves.
    EXPECT_TRUE(test::eventually([&] { return count == 10; }));
}

}  // namespace
}  // namespace kavrel::rt

namespace kavrel::rt {
namespace {

TEST(Runtime, BlockingReleasesWhatItsWorkCaptured) {
    Runtime rt;
    auto owned = std::make_shared<int>(5);
    int got = rt.block_on([](Runtime& rt, std::shared_ptr<int> held) -> Task<int> {
        auto work = [held] { return *held * 2; };  // named: see Runtime::call
        co_return co_await rt.blocking(std::move(work));
    }(rt, owned));
    EXPECT_EQ(got, 10);
    // The pool thread may let go of the closure slightly after the result is delivered, so the
    // count is polled until only owned is left.
    EXPECT_TRUE(test::eventually([&] { return owned.use_count() == 1; }));
}

}  // namespace
}  // namespace kavrel::rt

namespace kavrel::rt {
namespace {

// The branches of a time-out (and of a select) race and cancel each other; with several workers they
// must still never run at once. Many near-simultaneous races on four workers catch it.
Task<void> race_time_outs(std::atomic<int>& finished, int seed) {
    for (int round = 0; round < 20; ++round) {
        // Since 7 % 3 is 1, both delays are equal in every round: seed 5 and round 2 give 7 % 3 =
        // 1 and 37 % 3 = 1 microsecond. Operation and timer thus expire almost together, and
        // either outcome is accepted.
        auto r = co_await with_timeout(sleep_for(std::chrono::microseconds((seed + round) % 3)),
                                       std::chrono::microseconds((seed * 7 + round) % 3));
        (void)r;
    }
    ++finished;
}

TEST(Runtime, TimeOutRacesAreSafeOnSeveralWorkers) {
    Runtime rt({.workers = 4, .blocking_threads = 1});
    std::atomic<int> finished{0};
    constexpr int kTasks = 400;
    for (int i = 0; i < kTasks; ++i) rt.spawn(race_time_outs(finished, i));
    // 400 tasks of 20 rounds make 8000 races; the deadline turns a task that got stuck into a
    // failed count instead of a hang.
    auto deadline = std::chrono::steady_clock::now() + 60s;
    while (finished < kTasks && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(5ms);
    EXPECT_EQ(finished, kTasks);
}

// Gives call() one member function with a result and one without.
struct Counter {
    int value = 0;
    int add(int n) { return value += n; }
    void reset() { value = 0; }
};

// Takes a move-only argument by value, so the call compiles only if the argument is moved all the
// way through.
int take(std::unique_ptr<int> owned) {
    return *owned;
}

TEST(Runtime, CallRunsFunctionsAndMembersOnThePoolWithMovedArguments) {
    Runtime rt;
    Counter counter;
    auto [added, taken, pool] = rt.block_on([](Runtime& rt, Counter* c) -> Task<std::tuple<int, int, bool>> {
        const auto worker = std::this_thread::get_id();
        // The object is passed by pointer, so the pool works on the test's own counter. Awaiting
        // each call before the next keeps its plain int free of concurrent access.
        auto added = co_await rt.call(&Counter::add, c, 3);
        auto taken = co_await rt.call(&take, std::make_unique<int>(7));
        auto where = co_await rt.call(&std::this_thread::get_id);
        co_await rt.call(&Counter::reset, c);
        co_return std::tuple{added, taken, where != worker};
    }(rt, &counter));
    EXPECT_EQ(added, 3);
    EXPECT_EQ(taken, 7);
    EXPECT_TRUE(pool);
    // The 3 added earlier is gone, which shows that the call without a result ran too.
    EXPECT_EQ(counter.value, 0);
}

}  // namespace
}  // namespace kavrel::rt
