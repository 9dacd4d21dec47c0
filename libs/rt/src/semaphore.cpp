#include "kavrel/rt/semaphore.hpp"

namespace kavrel::rt {

void Semaphore::Permit::release() {
    if (!state_) return;
    auto state = std::move(state_);
    std::lock_guard lock(state->mu);
    // A waiter takes the unit over directly, so a later try_acquire cannot jump the queue.
    if (!state->waiters.wake_one()) ++state->available;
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
    co_return Permit(state);
}

std::optional<Semaphore::Permit> Semaphore::try_acquire() {
    std::lock_guard lock(state_->mu);
    if (!state_->waiters.empty() || state_->available == 0) return std::nullopt;
    --state_->available;
    return Permit(state_);
}

std::size_t Semaphore::available() const {
    std::lock_guard lock(state_->mu);
    return state_->available;
}

std::size_t Semaphore::waiting() const {
    std::lock_guard lock(state_->mu);
    return state_->waiters.size();
}

}  // namespace kavrel::rt
