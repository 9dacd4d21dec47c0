#pragma once

#include <memory>
#include <mutex>

#include "kavrel/rt/wait_list.hpp"

namespace kavrel::rt {

// A shared flag that, once set, stays set and wakes everyone waiting for it. Copies share the flag.
class CancellationToken {
    struct State {
        std::mutex mu;
        bool cancelled = false;
        detail::WaitList waiters;
    };

  public:
    CancellationToken() : state_(std::make_shared<State>()) {}

    void cancel() const;
    bool is_cancelled() const;
    // Completes once cancel() has been called (at once if it already was). Throws operation_aborted when
    // the wait itself is cancelled.
    asio::awaitable<void> cancelled() const;

  private:
    std::shared_ptr<State> state_;
};

}  // namespace kavrel::rt
