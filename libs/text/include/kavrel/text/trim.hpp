#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

// Unicode white space and trimming. Bytes that are not well-formed UTF-8 are never white space.
namespace kavrel::text {

// The characters with the Unicode White_Space property.
constexpr bool is_white_space(char32_t c) {
    if (c < 0x80) return (c >= 0x09 && c <= 0x0D) || c == 0x20;
    return c == 0x85 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 ||
           c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// Whether any character of the text is white space.
bool has_white_space(std::string_view s);

// The text without white space at both ends, at its start, at its end.
std::string_view trim(std::string_view s);
std::string_view trim_start(std::string_view s);
std::string_view trim_end(std::string_view s);

// The trimmed text; none for an absent text or one that is empty after trimming.
std::optional<std::string> trimmed_or_none(const std::optional<std::string>& text);

// The trimmed text cut to its first n characters (not trimmed again after the cut); none for an absent text
// or an empty result.
std::optional<std::string> trim_to_chars(const std::optional<std::string>& text, std::size_t n);

}  // namespace kavrel::text
