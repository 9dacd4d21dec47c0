#pragma once

#include <optional>

#include "kavrel/rt/cancellation.hpp"
#include "kavrel/rt/runtime.hpp"
#include "kavrel/rt/semaphore.hpp"

namespace kavrel::core {

// A permit of the run, or nothing once the run is cancelled; cancellation wins even when both are ready.
inline rt::Task<std::optional<rt::Semaphore::Permit>> permit_or_cancel(rt::Semaphore& permits,
                                                                       const rt::CancellationToken& token) {
    using namespace asio::experimental::awaitable_operators;
    if (token.is_cancelled()) co_return std::nullopt;
    auto cancelled = token.cancelled();
    auto acquire = permits.acquire();
    auto raced = co_await (std::move(cancelled) || std::move(acquire));
    if (token.is_cancelled() || raced.index() == 0) co_return std::nullopt;
    co_return std::move(std::get<1>(raced));
}

}  // namespace kavrel::core
