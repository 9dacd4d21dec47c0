#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "kavrel/sync/guarded.hpp"
#include "kavrel/sync/mutex.hpp"

namespace kavrel::sync {

// Waits for a change made under a lock of this library. The caller holds the lock (a Mutex::Held or a
// Guarded<T>::Locked) and tests its condition in a loop around the wait, since a wait may end without a
// change: `while (!s->ready) cv.wait(s);`. The lock is let go during the wait and held again when it ends, so
// the condition is read under the lock the compiler sees held.
class CondVar {
  public:
    void notify_one() noexcept { cv_.notify_one(); }
    void notify_all() noexcept { cv_.notify_all(); }

    template <class Guard>
    void wait(Guard& guard) {
        waiting(guard, [&](std::unique_lock<std::mutex>& lock) { cv_.wait(lock); });
    }
    // False when the deadline passed.
    template <class Guard, class Clock, class Duration>
    bool wait_until(Guard& guard, const std::chrono::time_point<Clock, Duration>& deadline) {
        return waiting(guard, [&](std::unique_lock<std::mutex>& lock) {
            return cv_.wait_until(lock, deadline) == std::cv_status::no_timeout;
        });
    }
    // False when the time ran out.
    template <class Guard, class Rep, class Period>
    bool wait_for(Guard& guard, const std::chrono::duration<Rep, Period>& delay) {
        return waiting(guard, [&](std::unique_lock<std::mutex>& lock) {
            return cv_.wait_for(lock, delay) == std::cv_status::no_timeout;
        });
    }

  private:
    // The guard keeps its hold whatever happens: the wait's own lock only borrows the mutex.
    template <class Guard, class Wait>
    static auto waiting(Guard& guard, Wait wait) {
        std::unique_lock<std::mutex> lock(guard.native(), std::adopt_lock);
        struct GiveBack {
            std::unique_lock<std::mutex>& lock;
            ~GiveBack() { lock.release(); }
        } give_back{lock};
        return wait(lock);
    }

    std::condition_variable cv_;
};

}  // namespace kavrel::sync
