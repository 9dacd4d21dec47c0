#pragma once

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <utility>

namespace kavrel::core {

// A value that one thread sets once, after other threads may already be looking for it, and that never
// changes afterwards. A read gives nothing until the value is complete and then the same value for good;
// a second set() ends the program, in every build, since readers may already hold the first value.
template <class T>
class SetOnce {
  public:
    SetOnce() = default;
    SetOnce(const SetOnce&) = delete;
    SetOnce& operator=(const SetOnce&) = delete;

    void set(T value) {
        if (claimed_.exchange(true, std::memory_order_relaxed)) {
            std::fputs("kavrel: a value meant to be set once was set again\n", stderr);
            std::abort();
        }
        value_.emplace(std::move(value));
        ready_.store(true, std::memory_order_release);
    }

    // Null until set() has finished.
    const T* get() const { return ready_.load(std::memory_order_acquire) ? &*value_ : nullptr; }

  private:
    std::atomic<bool> claimed_{false};
    std::atomic<bool> ready_{false};
    std::optional<T> value_;
};

}  // namespace kavrel::core
