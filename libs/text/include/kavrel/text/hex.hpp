#pragma once

#include <span>
#include <string>
#include <string_view>

namespace kavrel::text {

// The lower-case hexadecimal digits by value.
inline constexpr std::string_view kHexDigits = "0123456789abcdef";

// The value of one hexadecimal digit (either case), or -1 for any other character.
constexpr int hex_digit_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Two lower-case hexadecimal digits per byte, in order.
std::string to_hex(std::span<const unsigned char> bytes);
std::string to_hex(std::string_view bytes);

}  // namespace kavrel::text
