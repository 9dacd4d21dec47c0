#pragma once

#include <string>
#include <string_view>

// ASCII letter case: only A to Z change or compare as their lower-case letters; every other byte, those of
// non-ASCII characters included, stays as it is.
namespace kavrel::text {

constexpr char ascii_lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string ascii_lower(std::string_view s);

constexpr char ascii_upper(char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

std::string ascii_upper(std::string_view s);

// Equal once both are ASCII-lower-cased.
bool iequals(std::string_view a, std::string_view b);

// Whether the text starts with the prefix, ASCII letter case ignored.
bool starts_with_nocase(std::string_view s, std::string_view prefix);

}  // namespace kavrel::text
