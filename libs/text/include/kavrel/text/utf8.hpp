#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
namespace kavrel::text {

struct Utf8Char {
    char32_t cp;
    std::size_t len;
};

// The scalar value encoded at s[pos] and its length in bytes, or nothing when the bytes there are not
// well-formed (a truncated sequence included).
std::optional<Utf8Char> decode_utf8(std::string_view s, std::size_t pos);

// The same, but bytes that are not well-formed read as one U+FFFD of length 1 (for walking any text). Inline
// for ASCII: walks over every byte of a text are common.
inline Utf8Char decode_utf8_lossy(std::string_view s, std::size_t pos) {
    auto c = static_cast<unsigned char>(s[pos]);
    if (c < 0x80) return Utf8Char{c, 1};
    return decode_utf8(s, pos).value_or(Utf8Char{0xFFFD, 1});
}

// The character at s[pos] read as decode_utf8_lossy does; pos moves past it.
char32_t next_char(std::string_view s, std::size_t& pos);

// cp must be a scalar value.
void append_utf8(std::string& out, char32_t cp);

bool valid_utf8(std::string_view s);

// Every ill-formed sequence replaced by U+FFFD, one per maximal subpart (the Unicode standard's practice):
// a cut-off character becomes one U+FFFD, a stray byte one each.
std::string lossy_utf8(std::string_view bytes);

}  // namespace kavrel::text
