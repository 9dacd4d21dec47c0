#pragma once

#include <mutex>

#include "kavrel/sync/annotations.hpp"

namespace kavrel::sync {

class CondVar;

// A mutex the compiler can check: the data it guards is declared KAVREL_GUARDED_BY(it), or it guards no data
// and only orders work on something outside the program (a file, standard output). Taken only through
// lock(), held for short work that never waits (no co_await, child process or HTTP request inside).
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
        friend class CondVar;
        std::mutex& native() const { return mutex_.mutex_; }

        Mutex& mutex_;
    };

    [[nodiscard]] Held lock() KAVREL_ACQUIRE() { return Held(*this); }

  private:
    std::mutex mutex_;
};

}  // namespace kavrel::sync
