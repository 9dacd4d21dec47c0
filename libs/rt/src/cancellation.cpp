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
    auto wait = detail::suspend(
        [state](std::uint64_t id, detail::Wake wake) {
            std::lock_guard lock(state->mu);
            if (state->cancelled) {
                wake({});
            } else {
                state->waiters.push(id, std::move(wake));
            }
        },
        [state](std::uint64_t id) {
            std::lock_guard lock(state->mu);
            state->waiters.cancel(id);
        });
    auto [ec] = co_await std::move(wait);
    detail::throw_if_error(ec);
}

}  // namespace kavrel::rt
