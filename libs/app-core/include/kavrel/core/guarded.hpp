#pragma once

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <utility>

// Locks the compiler can check. Under clang, -Wthread-safety (with -Wthread-safety-beta for the lock order)
// sees every lock() below as taking its capability and the end of the returned guard's scope as giving it
// back; under other compilers the annotations are empty and the types are a plain mutex and guard.
#if defined(__clang__)
#define KAVREL_THREAD_ANNOTATION(x) __attribute__((x))
#define KAVREL_LIFETIMEBOUND [[clang::lifetimebound]]
#else
#define KAVREL_THREAD_ANNOTATION(x)
#define KAVREL_LIFETIMEBOUND
#endif

#define KAVREL_CAPABILITY(name) KAVREL_THREAD_ANNOTATION(capability(name))
#define KAVREL_SCOPED_CAPABILITY KAVREL_THREAD_ANNOTATION(scoped_lockable)
#define KAVREL_ACQUIRE(...) KAVREL_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define KAVREL_RELEASE(...) KAVREL_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define KAVREL_EXCLUDES(...) KAVREL_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
#define KAVREL_ACQUIRED_AFTER(...) KAVREL_THREAD_ANNOTATION(acquired_after(__VA_ARGS__))
#define KAVREL_ACQUIRED_BEFORE(...) KAVREL_THREAD_ANNOTATION(acquired_before(__VA_ARGS__))
// For a callback that lets a guard go on the caller's behalf, which the analysis cannot follow.
#define KAVREL_NO_THREAD_SAFETY_ANALYSIS KAVREL_THREAD_ANNOTATION(no_thread_safety_analysis)

namespace kavrel::core {

// A mutex without data, for work that touches something outside the program (a file, a timer). Taken only
// through lock(), held for short work that never waits.
class KAVREL_CAPABILITY("mutex") Mutex {
  public:
    // Holds the mutex until the end of its scope.
    class KAVREL_SCOPED_CAPABILITY Held {
      public:
        explicit Held(Mutex& m) KAVREL_ACQUIRE(m) : mutex_(m) { m.mutex_.lock(); }
        ~Held() KAVREL_RELEASE() { mutex_.mutex_.unlock(); }
        Held(const Held&) = delete;
        Held& operator=(const Held&) = delete;

      private:
        Mutex& mutex_;
    };

    [[nodiscard]] Held lock() KAVREL_ACQUIRE() { return Held(*this); }

  private:
    std::mutex mutex_;
};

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
        // without it; the guard gives nothing afterwards: reaching the value through it ends the program,
        // in every build, rather than racing with the next holder.
        void unlock() KAVREL_RELEASE() {
            held_ = false;
            guarded_.mutex_.unlock();
        }

      private:
        T& held() const {
            if (!held_) {
                std::fputs("kavrel: a locked value was used after its guard's unlock()\n", stderr);
                std::abort();
            }
            return guarded_.value_;
        }

        Guarded& guarded_;
        bool held_ = true;
    };

    [[nodiscard]] Locked lock() KAVREL_ACQUIRE() { return Locked(*this); }

  private:
    std::mutex mutex_;
    T value_;
};

}  // namespace kavrel::core
