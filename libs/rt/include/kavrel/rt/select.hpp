#pragma once

#include <functional>
#include <optional>
#include <tuple>

#include "kavrel/rt/asio.hpp"

namespace kavrel::rt {

// One source of events for biased_select. poll() looks without waiting and yields an event when the source
// has one; ready() completes when poll() may yield one, and must not consume anything (it can be cancelled
// any time when another source wins).
template <class E>
struct Source {
    std::function<std::optional<E>()> poll;
    std::function<asio::awaitable<void>()> ready;
};

// Waits for an event from any source and yields the one of the earliest ready source in the order given,
// never in turn or at random: the sources are polled in order, and only when none has an event does it wait
// on all of them at once, then polls again in the same order.
template <class E, class... S>
asio::awaitable<E> biased_select(const Source<E>& first, const S&... rest) {
    using namespace asio::experimental::awaitable_operators;
    for (;;) {
        std::optional<E> event = first.poll();
        if (!event) ((event = rest.poll()) || ...);
        if (event) co_return std::move(*event);
        if constexpr (sizeof...(rest) == 0) {
            co_await first.ready();
        } else {
            co_await (first.ready() || ... || rest.ready());
        }
    }
}

}  // namespace kavrel::rt
