#include "kavrel/rt/cancellation.hpp"

namespace kavrel::rt {

void CancellationToken::cancel() const {
    std::lock_guard lock(state_->mu);
    state_->cancelled = true;
    state_->waiters.wake_all();
}

bool CancellationToken::is_cancelled() const {
    std::lock_guard lock(state_->mu);
    return state_->cancelled;
}

asio::awaitable<void> CancellationToken::cancelled() const {
    auto state = state_;
    auto wait = detail::park_in(state, &State::waiters, [](State& s) { return s.cancelled; });
    auto [ec] = co_await std::move(wait);
    detail::throw_if_error(ec);
}

}  // namespace kavrel::rt
