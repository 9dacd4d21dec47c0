/*
 * Hands units from permit to permit under one lock: a released unit goes to the front waiter if
 * there is one, and is counted as available otherwise.
 */
#include "kavrel/rt/semaphore.hpp"

namespace kavrel::rt {

void Semaphore::Permit::release() {
    if (!state_) return;
    // Emptying the permit first makes a second release do nothing; the local pointer also outlives
    // the lock below.
    auto state = std::move(state_);
    auto s = state->lock();
    // A waiter takes the unit over directly, so a later try_acquire cannot jump the queue.
    if (!s->waiters.wake_one()) ++s->available;
}

asio::awaitable<Semaphore::Permit> Semaphore::acquire() {
    auto state = state_;
    auto wait = detail::park_in(state, &State::waiters, [](State& s) {
        if (!s.waiters.empty() || s.available == 0) return false;
        --s.available;
        return true;
    });
    auto [ec] = co_await std::move(wait);
    detail::throw_if_error(ec);
    // The unit is already taken, either by the ready check or by release() waking this waiter.
    co_return Permit(state);
}

std::optional<Semaphore::Permit> Semaphore::try_acquire() {
    auto s = state_->lock();
    if (!s->waiters.empty() || s->available == 0) return std::nullopt;
    --s->available;
    return Permit(state_);
}

std::size_t Semaphore::available() const {
    return state_->lock()->available;
}

std::size_t Semaphore::waiting() const {
    return state_->lock()->waiters.size();
}

}  // namespace kavrel::rt
