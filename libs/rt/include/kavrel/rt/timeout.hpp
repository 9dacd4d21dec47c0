#pragma once

#include <chrono>
#include <expected>
#include <type_traits>
#include <variant>

#include "kavrel/rt/asio.hpp"

namespace kavrel::rt {

struct TimedOut {
    friend bool operator==(TimedOut, TimedOut) = default;
};

// Runs op for at most limit. On expiry op is cancelled (its pending wait ends with operation_aborted) and
// TimedOut comes back; an exception of op itself goes through.
template <class T>
asio::awaitable<std::expected<T, TimedOut>> with_timeout(asio::awaitable<T> op,
                                                         std::chrono::steady_clock::duration limit) {
    using namespace asio::experimental::awaitable_operators;
    asio::steady_timer timer(co_await asio::this_coro::executor, limit);
    auto result = co_await (std::move(op) || timer.async_wait(asio::use_awaitable));
    if (result.index() == 1) co_return std::unexpected(TimedOut{});
    if constexpr (std::is_void_v<T>) {
        co_return std::expected<void, TimedOut>{};
    } else {
        co_return std::move(std::get<0>(result));
    }
}

// Sleeps for d; cancellable like any timer wait.
inline asio::awaitable<void> sleep_for(std::chrono::steady_clock::duration d) {
    asio::steady_timer timer(co_await asio::this_coro::executor, d);
    co_await timer.async_wait(asio::use_awaitable);
}

// Never completes on its own; ends only by cancellation. Stands in for a source that is absent.
inline asio::awaitable<void> never() {
    asio::steady_timer timer(co_await asio::this_coro::executor, asio::steady_timer::time_point::max());
    co_await timer.async_wait(asio::use_awaitable);
}

}  // namespace kavrel::rt
