/*
 * A one-way flag shared by copies of a token; setting it and testing it before parking happen
 * under one lock, so no waiter can slip in between and miss the wake.
 */
#include "kavrel/rt/cancellation.hpp"

namespace kavrel::rt {

void CancellationToken::cancel() const {
    auto s = state_->lock();
    s->cancelled = true;
    s->waiters.wake_all();
}

bool CancellationToken::is_cancelled() const {
    return state_->lock()->cancelled;
}

asio::awaitable<void> CancellationToken::cancelled() const {
    auto state = state_;
    auto wait = detail::park_in(state, &State::waiters, [](State& s) { return s.cancelled; });
    auto [ec] = co_await std::move(wait);
    detail::throw_if_error(ec);
}

}  // namespace kavrel::rt
