#pragma once

#include <cstddef>
#include <string_view>

namespace kavrel::core {

// The number of characters (Unicode scalar values, not bytes) of a text; the password limits count these.
std::size_t char_count(std::string_view text);

}  // namespace kavrel::core
