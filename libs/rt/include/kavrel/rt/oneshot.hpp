/*
 * Hands one value from a sender to a receiver through a locked state that both own. Sending and
 * releasing end in the same step, which stores the value if there is one, marks the sender as done
 * and wakes the receiver. The receiver waits for that mark, not for the value.
 */
#pragma once

#include <memory>
#include <optional>
#include <utility>

#include "kavrel/rt/wait_list.hpp"
#include "kavrel/sync/guarded.hpp"

namespace kavrel::rt {

namespace detail {
template <class T>
struct OneshotState {
    std::optional<T> value;
    // Set by send() too; true with no value means nothing was sent.
    bool sender_gone = false;
    WaitList waiter;
};
template <class T>
using SharedOneshot = sync::Guarded<OneshotState<T>>;
}  // namespace detail

// Sends one value. Released without sending, the receiver gets nothing.
template <class T>
class OneshotSender {
  public:
    explicit OneshotSender(std::shared_ptr<detail::SharedOneshot<T>> state) : state_(std::move(state)) {}
    OneshotSender(OneshotSender&&) = default;
    OneshotSender& operator=(OneshotSender&&) = default;
    ~OneshotSender() { finish(std::nullopt); }

    void send(T value) { finish(std::move(value)); }

  private:
    void finish(std::optional<T> value) {
        if (!state_) return;
        // Empties the member, so the destructor after send() does nothing. Declared before the
        // lock, it outlives it: the state is never freed while locked.
        auto state = std::move(state_);
        auto s = state->lock();
        if (value) s->value = std::move(value);
        s->sender_gone = true;
        s->waiter.wake_all();
    }
    std::shared_ptr<detail::SharedOneshot<T>> state_;
};

template <class T>
class OneshotReceiver {
  public:
    explicit OneshotReceiver(std::shared_ptr<detail::SharedOneshot<T>> state) : state_(std::move(state)) {}

    // The value, or nothing when the sender was released without sending.
    asio::awaitable<std::optional<T>> receive() {
        // The coroutine's own copy keeps the state alive while suspended, even if the receiver
        // goes.
        auto state = state_;
        auto wait = detail::park_in(state, &detail::OneshotState<T>::waiter,
                                    [](detail::OneshotState<T>& s) { return s.sender_gone; });
        auto [ec] = co_await std::move(wait);
        detail::throw_if_error(ec);
        co_return std::move(state->lock()->value);
    }

  private:
    std::shared_ptr<detail::SharedOneshot<T>> state_;
};

template <class T>
std::pair<OneshotSender<T>, OneshotReceiver<T>> make_oneshot() {
    auto state = std::make_shared<detail::SharedOneshot<T>>();
    return {OneshotSender<T>(state), OneshotReceiver<T>(state)};
}

}  // namespace kavrel::rt
