#pragma once

// The standard text forms of IP addresses; the bytes in network order.

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace kavrel::model::ip {

// Four decimal parts 0 to 255, at most three digits each, no leading zero.
std::optional<std::array<std::uint8_t, 4>> parse_v4(std::string_view s);
// The text forms of RFC 4291 section 2.2, without a zone index.
std::optional<std::array<std::uint8_t, 16>> parse_v6(std::string_view s);

}  // namespace kavrel::model::ip
