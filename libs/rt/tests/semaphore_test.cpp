/*
 * Checks that a semaphore hands freed units to waiting coroutines in arrival order, and that
 * permits keep the unit count exact through moves, cancellation and repeated release. Spawned
 * waiters run on the runtime's workers, so the tests that use them poll for a known state before
 * they release the held permit.
 */
#include <mutex>
#include <vector>

#include "kavrel/rt/semaphore.hpp"
#include "kavrel/rt/timeout.hpp"
#include "test_util.hpp"

namespace kavrel::rt {
namespace {

using namespace std::chrono_literals;

TEST(Semaphore, ServesWaitersInArrivalOrder) {
    Runtime rt({.workers = 2});
    Semaphore sem(1);
    auto held = sem.try_acquire();
    ASSERT_TRUE(held);
    std::mutex mu;
    std::vector<int> order;
    std::atomic<int> done{0};
    for (int i = 0; i < 6; ++i) {
        // The state is passed as arguments because the coroutine outlives the temporary lambda,
        // whose captures would dangle after it suspends.
        rt.spawn([](Semaphore& sem, int i, std::mutex& mu, std::vector<int>& order,
                    std::atomic<int>& done) -> Task<void> {
            auto permit = co_await sem.acquire();
            {
                std::lock_guard lock(mu);
                order.push_back(i);
            }
            ++done;
        }(sem, i, mu, order, done));
        // With two workers, the coroutines could otherwise queue in any order; waiting for the
        // count to reach i + 1 before the next spawn fixes the arrival order as 0 to 5.
        ASSERT_TRUE(test::eventually([&] { return sem.waiting() == static_cast<size_t>(i + 1); }));
    }
    held->release();
    ASSERT_TRUE(test::eventually([&] { return done == 6; }));
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4, 5}));
    EXPECT_EQ(sem.available(), 1u);
}

TEST(Semaphore, TryAcquireNeverJumpsTheQueue) {
    Runtime rt;
    Semaphore sem(1);
    auto held = sem.try_acquire();
    ASSERT_TRUE(held);
    EXPECT_FALSE(sem.try_acquire()) << "no permit left";
    std::atomic<bool> got{false};
    Semaphore::Permit waiter_permit;
    rt.spawn([](Semaphore& sem, Semaphore::Permit& out, std::atomic<bool>& got) -> Task<void> {
        out = co_await sem.acquire();
        got = true;
    }(sem, waiter_permit, got));
    ASSERT_TRUE(test::eventually([&] { return sem.waiting() == 1; }));
    held->release();
    EXPECT_FALSE(sem.try_acquire()) << "the freed unit belongs to the waiter";
    // The flag is set after the permit is stored, so waiter_permit can be released once it reads
    // true.
    ASSERT_TRUE(test::eventually([&] { return got.load(); }));
    waiter_permit.release();
    EXPECT_EQ(sem.available(), 1u);
    EXPECT_TRUE(sem.try_acquire());
}

TEST(Semaphore, CancelledWaiterTakesNoPermit) {
    Runtime rt;
    Semaphore sem(1);
    auto held = sem.try_acquire();
    auto r = rt.block_on([&]() -> Task<std::expected<Semaphore::Permit, TimedOut>> {
        co_return co_await with_timeout(sem.acquire(), 30ms);
    }());
    EXPECT_FALSE(r.has_value());
    // A waiter left in the queue could be handed the unit released next, and available() would
    // then not return to 1.
    EXPECT_EQ(sem.waiting(), 0u);
    held->release();
    EXPECT_EQ(sem.available(), 1u);
}

TEST(Semaphore, PermitsCountUnitsExactly) {
    Semaphore sem(3);
    std::vector<Semaphore::Permit> permits;
    while (auto p = sem.try_acquire()) permits.push_back(std::move(*p));
    EXPECT_EQ(permits.size(), 3u);
    Semaphore::Permit moved = std::move(permits[0]);
    // This drops the moved-from permit: two units stay in the vector and one in moved.
    permits.erase(permits.begin());
    EXPECT_EQ(sem.available(), 0u) << "moving a permit gives nothing back";
    moved.release();
    moved.release();
    EXPECT_EQ(sem.available(), 1u) << "a permit gives its unit back once";
    permits.clear();
    EXPECT_EQ(sem.available(), 3u);
}

}  // namespace
}  // namespace kavrel::rt
