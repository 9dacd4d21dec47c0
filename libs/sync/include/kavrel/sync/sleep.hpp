#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stop_token>

namespace kavrel::sync {

// Sleeps for delay unless stop is requested first, for a thread that must end at once when asked. True when
// the whole delay passed.
template <class Rep, class Period>
bool sleep_or_stop(const std::stop_token& stop, std::chrono::duration<Rep, Period> delay) {
    std::mutex mutex;
    std::condition_variable_any cv;
    std::unique_lock lock(mutex);
    cv.wait_for(lock, stop, delay, [] { return false; });
    return !stop.stop_requested();
}

}  // namespace kavrel::sync
