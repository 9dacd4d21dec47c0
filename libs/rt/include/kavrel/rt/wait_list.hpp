#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <system_error>
#include <type_traits>
#include <utility>

#include "kavrel/rt/asio.hpp"
#include "kavrel/sync/guarded.hpp"

// Building block of the runtime's primitives: coroutines parked in FIFO order and woken from any thread.
namespace kavrel::rt::detail {

// Resumes one parked coroutine with an error code. It only posts to the coroutine's executor, so it is safe
// to call under the owner's lock.
using Wake = std::move_only_function<void(std::error_code)>;

// Parked coroutines in arrival order. Not locked itself: it lives in its owner's locked state.
class WaitList {
  public:
    void push(std::uint64_t id, Wake wake) { q_.emplace_back(id, std::move(wake)); }
    bool empty() const { return q_.empty(); }
    std::size_t size() const { return q_.size(); }

    bool wake_one(std::error_code ec = {}) {
        if (q_.empty()) return false;
        Wake w = std::move(q_.front().second);
        q_.pop_front();
        w(ec);
        return true;
    }
    void wake_all(std::error_code ec = {}) {
        auto q = std::move(q_);
        q_.clear();
        for (auto& [id, w] : q) w(ec);
    }
    // Wakes the waiter id with operation_aborted; false when it was no longer parked.
    bool cancel(std::uint64_t id) {
        for (auto it = q_.begin(); it != q_.end(); ++it) {
            if (it->first != id) continue;
            Wake w = std::move(it->second);
            q_.erase(it);
            w(asio::error::operation_aborted);
            return true;
        }
        return false;
    }

  private:
    std::deque<std::pair<std::uint64_t, Wake>> q_;
};

inline std::uint64_t next_waiter_id() {
    static std::atomic<std::uint64_t> counter{0};
    return ++counter;
}

// Parks the calling coroutine: co_await suspend(park, cancel) yields a std::tuple<std::error_code>.
// park(id, wake) runs first: it either calls wake at once (nothing to wait for) or stores it under id.
// cancel(id) runs when the coroutine's wait is cancelled; it must remove id and wake it with
// operation_aborted if it is still parked. Not a coroutine itself, so nothing of it lives across the wait.
template <class Park, class Cancel>
auto suspend(Park park, Cancel cancel) {
    return asio::async_initiate<const asio::experimental::as_tuple_t<asio::use_awaitable_t<>>,
                                void(std::error_code)>(
        [](auto handler, Park park, Cancel cancel) {
            const std::uint64_t id = next_waiter_id();
            auto slot = asio::get_associated_cancellation_slot(handler);
            if (slot.is_connected()) slot.assign([cancel, id](asio::cancellation_type) { cancel(id); });
            auto ex = asio::get_associated_executor(handler);
            park(id, Wake([handler = std::move(handler), ex](std::error_code code) mutable {
                     asio::post(ex, [handler = std::move(handler), code]() mutable {
                         auto s = asio::get_associated_cancellation_slot(handler);
                         if (s.is_connected()) s.clear();
                         std::move(handler)(code);
                     });
                 }));
        },
        asio::experimental::as_tuple(asio::use_awaitable), std::move(park), std::move(cancel));
}

// The wait of every primitive: under the state's lock, ready(state) is asked first (it may take what it
// found) and a yes lets the caller go on at once; otherwise the caller parks in its state's list and leaves
// it when its wait is cancelled. co_await on the result yields a std::tuple<std::error_code>. ready is a
// plain function (a lambda without captures), so nothing with captures is written inside the caller's
// co_await.
template <class State>
auto park_in(std::shared_ptr<sync::Guarded<State>> state, WaitList State::*list,
             std::type_identity_t<bool (*)(State&)> ready) {
    return suspend(
        [state, list, ready](std::uint64_t id, Wake wake) {
            auto s = state->lock();
            if (ready(*s)) {
                wake({});
            } else {
                ((*s).*list).push(id, std::move(wake));
            }
        },
        [state, list](std::uint64_t id) {
            auto s = state->lock();
            ((*s).*list).cancel(id);
        });
}

// Throws the cancellation as Asio's own operations do, so it composes with their operators.
inline void throw_if_error(std::error_code ec) {
    if (ec) throw std::system_error(ec);
}

}  // namespace kavrel::rt::detail
