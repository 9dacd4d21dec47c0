#pragma once

#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "kavrel/rt/wait_list.hpp"

namespace kavrel::rt {

namespace detail {
template <class T>
struct QueueState {
    std::mutex mu;
    std::deque<T> items;
    std::size_t capacity = 1;
    std::size_t senders = 0;
    std::size_t reserved = 0;  // room promised to woken senders
    bool receiver_gone = false;
    WaitList readers;
    WaitList writers;
};
}  // namespace detail

// The sending side of a bounded FIFO queue. Copies are cheap and send to the same queue; when the last copy
// is released the receiver sees the queue end once it is empty.
template <class T>
class Sender {
  public:
    explicit Sender(std::shared_ptr<detail::QueueState<T>> state) : state_(std::move(state)) {
        std::lock_guard lock(state_->mu);
        ++state_->senders;
    }
    Sender(const Sender& other) : Sender(other.state_) {}
    Sender(Sender&& other) noexcept : state_(std::move(other.state_)) {}
    Sender& operator=(Sender other) noexcept {
        std::swap(state_, other.state_);
        return *this;
    }
    ~Sender() {
        if (!state_) return;
        std::lock_guard lock(state_->mu);
        if (--state_->senders == 0) state_->readers.wake_all();
    }

    // Puts value at the end, waiting (in arrival order) while the queue is full. False when the receiver
    // is gone. Throws operation_aborted when cancelled while waiting; the value is then dropped.
    asio::awaitable<bool> send(T value) {
        auto state = state_;
        bool woken = false;
        for (;;) {
            {
                std::lock_guard lock(state->mu);
                if (state->receiver_gone) co_return false;
                if (woken) --state->reserved;
                if ((woken || state->writers.empty()) &&
                    state->items.size() + state->reserved < state->capacity) {
                    state->items.push_back(std::move(value));
                    state->readers.wake_all();
                    co_return true;
                }
            }
            // Checked again under the lock: room may have come since the look above.
            auto wait = detail::park_in(state, &detail::QueueState<T>::writers, [](detail::QueueState<T>& s) {
                if (!s.receiver_gone && (!s.writers.empty() || s.items.size() + s.reserved >= s.capacity))
                    return false;
                ++s.reserved;
                return true;
            });
            auto [ec] = co_await std::move(wait);
            detail::throw_if_error(ec);
            woken = true;
        }
    }

    // Puts value at the end when there is room and nobody waits before it; otherwise gives it back.
    std::optional<T> try_send(T value) {
        std::lock_guard lock(state_->mu);
        if (state_->receiver_gone || !state_->writers.empty() ||
            state_->items.size() + state_->reserved >= state_->capacity)
            return value;
        state_->items.push_back(std::move(value));
        state_->readers.wake_all();
        return std::nullopt;
    }

  private:
    std::shared_ptr<detail::QueueState<T>> state_;
};

// The one receiving side. Releasing it closes the queue: waiting and later senders get false.
template <class T>
class Receiver {
  public:
    explicit Receiver(std::shared_ptr<detail::QueueState<T>> state) : state_(std::move(state)) {}
    Receiver(Receiver&&) = default;
    Receiver& operator=(Receiver&&) = default;
    ~Receiver() { close(); }

    // The oldest value, without waiting.
    std::optional<T> try_receive() {
        std::lock_guard lock(state_->mu);
        if (state_->items.empty()) return std::nullopt;
        T value = std::move(state_->items.front());
        state_->items.pop_front();
        if (state_->writers.wake_one()) ++state_->reserved;
        return value;
    }
    // True when every sender is gone and nothing is left.
    bool finished() const {
        std::lock_guard lock(state_->mu);
        return state_->items.empty() && state_->senders == 0;
    }
    // Completes when a value is there or the queue has finished; takes nothing.
    asio::awaitable<void> readable() {
        auto state = state_;
        auto wait = detail::park_in(state, &detail::QueueState<T>::readers, [](detail::QueueState<T>& s) {
            return !s.items.empty() || s.senders == 0;
        });
        auto [ec] = co_await std::move(wait);
        detail::throw_if_error(ec);
    }
    // The next value, or nothing once the queue has finished.
    asio::awaitable<std::optional<T>> receive() {
        for (;;) {
            if (auto v = try_receive()) co_return v;
            if (finished()) co_return std::nullopt;
            co_await readable();
        }
    }
    // Stops taking values; waiting senders get false. Values still queued stay until released.
    void close() {
        if (!state_) return;
        std::lock_guard lock(state_->mu);
        state_->receiver_gone = true;
        state_->writers.wake_all();
    }

  private:
    std::shared_ptr<detail::QueueState<T>> state_;
};

// A bounded queue with room for capacity values.
template <class T>
std::pair<Sender<T>, Receiver<T>> make_queue(std::size_t capacity) {
    auto state = std::make_shared<detail::QueueState<T>>();
    state->capacity = capacity ? capacity : 1;
    return {Sender<T>(state), Receiver<T>(state)};
}

}  // namespace kavrel::rt
