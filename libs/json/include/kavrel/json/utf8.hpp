#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
namespace kavrel::json {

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

// cp must be a scalar value.
void append_utf8(std::string& out, char32_t cp);

bool valid_utf8(std::string_view s);

// Every ill-formed sequence replaced by U+FFFD, one per maximal subpart (the Unicode standard's practice):
// a cut-off character becomes one U+FFFD, a stray byte one each.
std::string lossy_utf8(std::string_view bytes);

// The characters with the Unicode White_Space property.
constexpr bool is_white_space(char32_t c) {
    if (c < 0x80) return (c >= 0x09 && c <= 0x0D) || c == 0x20;
    return c == 0x85 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 ||
           c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// The text without White_Space characters at either end (or at one). Bytes that are not well-formed UTF-8
// are never white space.
std::string_view trim_white_space(std::string_view s);
std::string_view trim_white_space_start(std::string_view s);
std::string_view trim_white_space_end(std::string_view s);

}  // namespace kavrel::json
