#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace kavrel::text {

// The hexadecimal digits by value, lower-case and upper-case.
inline constexpr std::string_view kHexDigits = "0123456789abcdef";
inline constexpr std::string_view kUpperHexDigits = "0123456789ABCDEF";

enum class HexCase { lower, upper };

// The value of one hexadecimal digit (either case), or -1 for any other character.
constexpr int hex_digit_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Appends the byte's two hexadecimal digits, the high one first.
inline void append_hex(std::string& out, unsigned char byte, HexCase letters = HexCase::lower) {
    std::string_view digits = letters == HexCase::upper ? kUpperHexDigits : kHexDigits;
    out.push_back(digits[byte >> 4]);
    out.push_back(digits[byte & 0xF]);
}

// Two hexadecimal digits per byte, in order.
std::string to_hex(std::span<const unsigned char> bytes, HexCase letters = HexCase::lower);
std::string to_hex(std::string_view bytes, HexCase letters = HexCase::lower);

// The bytes that to_hex wrote (digits of either case), or none for an odd length or any other character.
std::optional<std::string> from_hex(std::string_view text);

}  // namespace kavrel::text
