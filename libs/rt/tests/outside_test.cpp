// Outside work: a thread of its own per call, its stop, and a runtime end that waits for it only a while,
// while blocking work is always waited for.
#include <atomic>
#include <condition_variable>
#include <future>
#include <stdexcept>

#include "kavrel/rt/runtime.hpp"
#include "kavrel/rt/timeout.hpp"
#include "test_util.hpp"

namespace kavrel::rt {
namespace {

using Clock = std::chrono::steady_clock;

// Waits until stop is requested, at most limit; whether it was.
bool wait_for_stop(std::stop_token stop, std::chrono::milliseconds limit) {
    std::mutex mu;
    std::condition_variable_any cv;
    std::unique_lock lock(mu);
    cv.wait_for(lock, stop, limit, [] { return false; });
    return stop.stop_requested();
}

// What an outside job shares with the test; the job holds it, so its release shows the job ended.
struct Seen {
    std::atomic<bool> started{false};
    std::atomic<bool> stopped{false};
    std::atomic<bool> resumed{false};  // the awaiting task went on
    std::atomic<bool> let_go{false};   // what the job held is gone, its destructor done
};

// What a job owns that takes a while to let go of, as a socket's close may.
struct SlowToLetGo {
    explicit SlowToLetGo(std::shared_ptr<Seen> seen) : seen(std::move(seen)) {}
    SlowToLetGo(const SlowToLetGo&) = delete;
    ~SlowToLetGo() {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        seen->let_go = true;
    }
    std::shared_ptr<Seen> seen;
};

TEST(Outside, RunsOnAThreadOfItsOwnAndGivesBackItsValueOrException) {
    Runtime rt({.workers = 1, .blocking_threads = 1});
    auto [worker, job, value] = rt.block_on([&]() -> Task<std::tuple<std::thread::id, std::thread::id, int>> {
        auto worker = std::this_thread::get_id();
        auto work = [](std::stop_token) { return std::pair{std::this_thread::get_id(), 42}; };
        auto running = rt.outside(std::move(work));
        auto [job, value] = co_await std::move(running);
        EXPECT_EQ(std::this_thread::get_id(), worker) << "resumes on the caller's executor";
        co_return std::tuple{worker, job, value};
    }());
    EXPECT_NE(worker, job);
    EXPECT_EQ(value, 42);
    EXPECT_THROW(rt.block_on([&]() -> Task<void> {
        auto work = [](std::stop_token) { throw std::runtime_error("boom"); };
        auto running = rt.outside(std::move(work));
        co_await std::move(running);
    }()),
                 std::runtime_error);
}

TEST(Outside, CancellingTheAwaitingTaskRequestsTheStop) {
    Runtime rt;
    auto seen = std::make_shared<Seen>();
    const auto started = Clock::now();
    auto r = rt.block_on([](Runtime& rt, std::shared_ptr<Seen> seen) -> Task<std::expected<bool, TimedOut>> {
        auto work = [seen](std::stop_token stop) {
            seen->stopped = wait_for_stop(stop, std::chrono::seconds(10));
            return true;
        };
        auto job = rt.outside(std::move(work));
        auto timed = with_timeout(std::move(job), std::chrono::milliseconds(50));
        co_return co_await std::move(timed);
    }(rt, seen));
    EXPECT_EQ(r, std::unexpected(TimedOut{}));
    EXPECT_TRUE(seen->stopped);
    EXPECT_LT(Clock::now() - started, std::chrono::seconds(5));
}

// held goes to the job alone: once it is released, the job has ended and let go of what it owned.
Task<void> await_job(Runtime& rt, std::shared_ptr<Seen> seen, std::shared_future<void> release,
                     std::shared_ptr<void> held) {
    auto work = [seen, release, held = std::move(held)](std::stop_token stop) {
        seen->started = true;
        if (release.valid()) {
            release.wait();  // deaf to its stop, as a name lookup is
        } else {
            seen->stopped = wait_for_stop(stop, std::chrono::seconds(10));
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    };
    auto job = rt.outside(std::move(work));
    co_await std::move(job);
    seen->resumed = true;
}

TEST(Outside, TheEndStopsOutsideWorkAndWaitsForItAWhile) {
    Runtime rt({.workers = 1, .blocking_threads = 1, .outside_grace = std::chrono::seconds(5)});
    auto seen = std::make_shared<Seen>();
    std::shared_ptr<void> held = std::make_shared<SlowToLetGo>(seen);
    std::weak_ptr<void> job_holds = held;
    rt.spawn(await_job(rt, seen, {}, std::move(held)));
    ASSERT_TRUE(test::eventually([&] { return seen->started.load(); }));
    const auto started = Clock::now();
    EXPECT_EQ(rt.end(), 0U);
    EXPECT_LT(Clock::now() - started, std::chrono::seconds(3));
    EXPECT_TRUE(seen->stopped);
    EXPECT_TRUE(job_holds.expired()) << "the job let go of what it held";
    EXPECT_TRUE(seen->let_go) << "and what it held is gone";
    EXPECT_EQ(rt.end(), 0U) << "a second end does nothing";
}

TEST(Outside, TheEndLeavesWorkThatDoesNotStopBehindWithoutTouchingTheRuntime) {
    auto rt = std::make_unique<Runtime>(Runtime::Options{.outside_grace = std::chrono::milliseconds(100)});
    auto seen = std::make_shared<Seen>();
    auto held = std::make_shared<int>(1);
    std::weak_ptr<int> job_holds = held;
    std::promise<void> release;
    rt->spawn(await_job(*rt, seen, release.get_future().share(), std::move(held)));
    ASSERT_TRUE(test::eventually([&] { return seen->started.load(); }));
    const auto started = Clock::now();
    EXPECT_EQ(rt->end(), 1U);
    EXPECT_LT(Clock::now() - started, std::chrono::seconds(1));
    rt.reset();
    // The job ends after the runtime is gone: it drops its result, and the task it belonged to never
    // goes on.
    EXPECT_FALSE(job_holds.expired());
    release.set_value();
    EXPECT_TRUE(test::eventually([&] { return job_holds.expired(); }));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(seen->resumed);
}

TEST(Outside, BlockingWorkIsAlwaysWaitedForAndSeesTheEnd) {
    Runtime rt({.workers = 1, .blocking_threads = 1, .outside_grace = std::chrono::milliseconds(10)});
    std::atomic<bool> started{false}, saw_end{false}, done{false};
    rt.spawn([](Runtime& rt, std::atomic<bool>& started, std::atomic<bool>& saw_end,
                std::atomic<bool>& done) -> Task<void> {
        auto work = [&rt, &started, &saw_end, &done] {
            started = true;
            saw_end = wait_for_stop(rt.ending(), std::chrono::seconds(10));
            std::this_thread::sleep_for(std::chrono::milliseconds(300));  // a file still being written
            done = true;
        };
        co_await rt.blocking(std::move(work));
    }(rt, started, saw_end, done));
    ASSERT_TRUE(test::eventually([&] { return started.load(); }));
    EXPECT_EQ(rt.end(), 0U);
    EXPECT_TRUE(saw_end);
    EXPECT_TRUE(done);
}

}  // namespace
}  // namespace kavrel::rt
