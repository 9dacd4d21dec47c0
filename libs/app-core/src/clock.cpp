/*
 * Gives the wall clock as whole seconds since the epoch, with a time before 1970 given as 0.
 */
#include "kavrel/core/clock.hpp"

#include <chrono>

namespace kavrel::core {

std::uint64_t unix_now() {
    auto s =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch());
    return s.count() < 0 ? 0 : static_cast<std::uint64_t>(s.count());
}

}  // namespace kavrel::core
