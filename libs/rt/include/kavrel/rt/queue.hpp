#pragma once

#include <cstddef>
#include <deque>
#include <memory>
#include <optional>
#include <utility>

#include "kavrel/rt/wait_list.hpp"
#include "kavrel/sync/guarded.hpp"

namespace kavrel::rt {

namespace detail {
template <class T>
struct QueueState {
    std::deque<T> items;
    std::size_t capacity = 1;
    std::size_t senders = 0;
    std::size_t reserved = 0;  // room promised to woken senders
    bool receiver_gone = false;
    WaitList readers;
    WaitList writers;
};
template <class T>
using SharedQueue = sync::Guarded<QueueState<T>>;
}  // namespace detail

// The sending side of a bounded FIFO queue. Copies are cheap and send to the same queue; when the last copy
// is released the receiver sees the queue end once it is empty.
template <class T>
class Sender {
  public:
    explicit Sender(std::shared_ptr<detail::SharedQueue<T>> state) : state_(std::move(state)) {
        ++state_->lock()->senders;
    }
    Sender(const Sender& other) : Sender(other.state_) {}
    Sender(Sender&& other) noexcept : state_(std::move(other.state_)) {}
    Sender& operator=(Sender other) noexcept {
        std::swap(state_, other.state_);
        return *this;
    }
    ~Sender() {
        if (!state_) return;
        auto s = state_->lock();
        if (--s->senders == 0) s->readers.wake_all();
    }

    // Puts value at the end, waiting (in arrival order) while the queue is full. False when the receiver
    // is gone. Throws operation_aborted when cancelled while waiting; the value is then dropped.
    asio::awaitable<bool> send(T value) {
        auto state = state_;
        bool woken = false;
        for (;;) {
            {
                auto s = state->lock();
                if (s->receiver_gone) co_return false;
                if (woken) --s->reserved;
                if ((woken || s->writers.empty()) && s->items.size() + s->reserved < s->capacity) {
                    s->items.push_back(std::move(value));
                    s->readers.wake_all();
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
        auto s = state_->lock();
        if (s->receiver_gone || !s->writers.empty() || s->items.size() + s->reserved >= s->capacity)
            return value;
        s->items.push_back(std::move(value));
        s->readers.wake_all();
        return std::nullopt;
    }

  private:
    std::shared_ptr<detail::SharedQueue<T>> state_;
};

// The one receiving side. Releasing it closes the queue: waiting and later senders get false.
template <class T>
class Receiver {
  public:
    explicit Receiver(std::shared_ptr<detail::SharedQueue<T>> state) : state_(std::move(state)) {}
    Receiver(Receiver&&) = default;
    Receiver& operator=(Receiver&&) = default;
    ~Receiver() { close(); }

    // The oldest value, without waiting.
    std::optional<T> try_receive() {
        auto s = state_->lock();
        if (s->items.empty()) return std::nullopt;
        T value = std::move(s->items.front());
        s->items.pop_front();
        if (s->writers.wake_one()) ++s->reserved;
        return value;
    }
    // True when every sender is gone and nothing is left.
    bool finished() const {
        auto s = state_->lock();
        return s->items.empty() && s->senders == 0;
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
        auto s = state_->lock();
        s->receiver_gone = true;
        s->writers.wake_all();
    }

  private:
    std::shared_ptr<detail::SharedQueue<T>> state_;
};

// A bounded queue with room for capacity values.
template <class T>
std::pair<Sender<T>, Receiver<T>> make_queue(std::size_t capacity) {
    auto state = std::make_shared<detail::SharedQueue<T>>();
    state->lock()->capacity = capacity ? capacity : 1;
    return {Sender<T>(state), Receiver<T>(state)};
}

}  // namespace kavrel::rt
