#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// Characters are Unicode scalar values; a byte that is not well-formed UTF-8 counts as one character (the
// U+FFFD it reads as), so no count or cut ever splits a well-formed character.
namespace kavrel::text {

// The number of characters of the text.
std::size_t char_count(std::string_view s);

// The first n characters of the text, or the whole text when it is shorter.
std::string_view take_chars(std::string_view s, std::size_t n);

// The longest start of the text of at most n bytes that splits no character.
std::string_view take_bytes(std::string_view s, std::size_t n);

// The mark of a text cut short.
inline constexpr std::string_view kEllipsis = "\u2026";

// A text of more than n characters becomes its first n - 1 characters and "…" (U+2026); a shorter one is
// returned whole.
std::string cut_chars(std::string_view s, std::size_t n);

}  // namespace kavrel::text
