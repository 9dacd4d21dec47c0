#pragma once

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <utility>

#include "kavrel/sync/annotations.hpp"

namespace kavrel::sync {

class CondVar;

// A value behind its own mutex, reached only through lock(): the guard gives the value for as long as it
// lives and is held only for short work that never waits (no co_await, child process or HTTP request inside).
// A field read or copied straight off the guard (`core.conn.lock()->generation`) holds the lock for that one
// expression.
template <class T>
class KAVREL_CAPABILITY("mutex") Guarded {
  public:
    template <class... A>
    explicit Guarded(A&&... args) : value_(std::forward<A>(args)...) {}
    Guarded(const Guarded&) = delete;
    Guarded& operator=(const Guarded&) = delete;

    class KAVREL_SCOPED_CAPABILITY Locked {
      public:
        explicit Locked(Guarded& g) KAVREL_ACQUIRE(g) : guarded_(g) { g.mutex_.lock(); }
        ~Locked() KAVREL_RELEASE() {
            if (held_) guarded_.mutex_.unlock();
        }
        Locked(const Locked&) = delete;
        Locked& operator=(const Locked&) = delete;

        // The value dies with the guard's hold on it: a reference kept past the guard is a dangling one.
        T& operator*() const KAVREL_LIFETIMEBOUND { return held(); }
        T* operator->() const KAVREL_LIFETIMEBOUND { return &held(); }

        // Lets the value go before the end of the scope, for work that reads under the lock and goes on
        // without it; the guard gives nothing afterwards: reaching the value through it (or waiting with it)
        // ends the program, in every build, rather than racing with the next holder.
        void unlock() KAVREL_RELEASE() {
            held_ = false;
            guarded_.mutex_.unlock();
        }

      private:
        friend class CondVar;
        void check_held() const {
            if (held_) return;
            std::fputs("kavrel: a locked value was used after its guard's unlock()\n", stderr);
            std::abort();
        }
        T& held() const {
            check_held();
            return guarded_.value_;
        }
        std::mutex& native() const {
            check_held();
            return guarded_.mutex_;
        }

        Guarded& guarded_;
        bool held_ = true;
    };

    [[nodiscard]] Locked lock() KAVREL_ACQUIRE() { return Locked(*this); }

  private:
    std::mutex mutex_;
    T value_;
};

}  // namespace kavrel::sync
