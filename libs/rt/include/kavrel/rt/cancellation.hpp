#pragma once

#include <memory>

#include "kavrel/rt/wait_list.hpp"
#include "kavrel/sync/guarded.hpp"

namespace kavrel::rt {

// A shared flag that, once set, stays set and wakes everyone waiting for it. Copies share the flag.
class CancellationToken {
    struct State {
        bool cancelled = false;
        detail::WaitList waiters;
    };
    using Shared = sync::Guarded<State>;

  public:
    CancellationToken() : state_(std::make_shared<Shared>()) {}

    void cancel() const;
    bool is_cancelled() const;
    // Completes once cancel() has been called (at once if it already was). Throws operation_aborted when
    // the wait itself is cancelled.
    asio::awaitable<void> cancelled() const;

  private:
    std::shared_ptr<Shared> state_;
};

}  // namespace kavrel::rt
