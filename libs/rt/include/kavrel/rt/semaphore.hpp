#pragma once

#include <cstddef>
#include <memory>
#include <optional>

#include "kavrel/rt/wait_list.hpp"
#include "kavrel/sync/guarded.hpp"

namespace kavrel::rt {

// A counting semaphore whose waiters are served strictly in arrival order. Permits are owned values: a
// permit keeps the semaphore alive and gives its unit back when released or destroyed.
class Semaphore {
    struct State {
        std::size_t available = 0;
        detail::WaitList waiters;
    };
    using Shared = sync::Guarded<State>;

  public:
    class Permit {
      public:
        Permit() = default;
        Permit(Permit&& other) noexcept : state_(std::move(other.state_)) {}
        Permit& operator=(Permit&& other) noexcept {
            if (this != &other) {
                release();
                state_ = std::move(other.state_);
            }
            return *this;
        }
        ~Permit() { release(); }
        explicit operator bool() const { return state_ != nullptr; }
        void release();

      private:
        friend class Semaphore;
        explicit Permit(std::shared_ptr<Shared> state) : state_(std::move(state)) {}
        std::shared_ptr<Shared> state_;
    };

    explicit Semaphore(std::size_t permits) : state_(std::make_shared<Shared>(State{permits, {}})) {}

    // Waits for a permit behind every earlier waiter. Throws operation_aborted when cancelled while waiting;
    // a cancelled waiter takes no permit.
    asio::awaitable<Permit> acquire();
    // A permit now, or nothing when none is free or others are already waiting.
    std::optional<Permit> try_acquire();
    std::size_t available() const;
    std::size_t waiting() const;

  private:
    std::shared_ptr<Shared> state_;
};

}  // namespace kavrel::rt
