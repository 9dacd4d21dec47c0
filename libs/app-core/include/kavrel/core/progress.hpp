#pragma once

#include <atomic>
#include <chrono>

// When a long operation tells the page how far it has come: first after `first`, then every `every`, so a
// short one tells nothing.
namespace kavrel::core {

struct ProgressPace {
    std::chrono::steady_clock::duration first = std::chrono::milliseconds(500);
    std::chrono::steady_clock::duration every = std::chrono::milliseconds(150);
};

// Whether a report is due now, by the clock. Several threads may ask at once; one of them hears yes.
class ProgressClock {
  public:
    explicit ProgressClock(const ProgressPace& pace)
        : every_(pace.every), next_((Clock::now() + pace.first).time_since_epoch().count()) {}
    bool due() {
        const Clock::rep now = Clock::now().time_since_epoch().count();
        Clock::rep next = next_.load(std::memory_order_relaxed);
        return now >= next && next_.compare_exchange_strong(next, now + every_.count());
    }

  private:
    using Clock = std::chrono::steady_clock;
    Clock::duration every_;
    std::atomic<Clock::rep> next_;
};

}  // namespace kavrel::core
