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

// cp must be a scalar value.
void append_utf8(std::string& out, char32_t cp);

bool valid_utf8(std::string_view s);

// The bytes with each ill-formed part replaced by one U+FFFD (a cut-off character is one U+FFFD, not one per
// byte): a text from outside made safe to show, log or put in JSON.
std::string lossy_utf8(std::string_view bytes);

// The characters with the Unicode White_Space property.
constexpr bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000;
}

}  // namespace kavrel::json
