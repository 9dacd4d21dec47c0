#pragma once

#include <chrono>
#include <functional>

namespace kavrel::service {

// The monotonic clock of the controller. Tests drive a fake one; it tells the waiting actor when time moves.
class Clock {
  public:
    using time_point = std::chrono::steady_clock::time_point;
    virtual ~Clock() = default;
    virtual time_point now() const = 0;
    // True when a waiter may sleep until a deadline on the real clock; false when it must wait to be woken
    // (the fake clock calls the waker registered here whenever it moves).
    virtual bool real_time() const = 0;
    virtual void on_change(std::function<void()> wake) = 0;
};

class SystemClock final : public Clock {
  public:
    time_point now() const override { return std::chrono::steady_clock::now(); }
    bool real_time() const override { return true; }
    void on_change(std::function<void()>) override {}
};

}  // namespace kavrel::service
