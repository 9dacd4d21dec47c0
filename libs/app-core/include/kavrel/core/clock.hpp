#pragma once

#include <cstdint>

namespace kavrel::core {

// Whole Unix seconds of the system clock; 0 for a clock before 1970.
std::uint64_t unix_now();

}  // namespace kavrel::core
