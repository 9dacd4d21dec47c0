#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kavrel/import/error.hpp"
#include "kavrel/json/utf8.hpp"

// The text rules shared by every import parser: Unicode white space, characters as scalar values,
// percent-decoding, the lenient Base64 and line splitting.
namespace kavrel::import {

using json::append_utf8;
using json::Utf8Char;
using json::valid_utf8;
// Decodes one UTF-8 character at pos; invalid bytes read as one U+FFFD of length 1.
Utf8Char utf8_at(std::string_view s, std::size_t pos);

inline std::string_view trim(std::string_view s) {
    return json::trim_white_space(s);
}
inline std::string_view trim_start(std::string_view s) {
    return json::trim_white_space_start(s);
}
inline std::string_view trim_end(std::string_view s) {
    return json::trim_white_space_end(s);
}
// Removes every leading U+FEFF.
std::string_view strip_bom(std::string_view s);
bool has_white(std::string_view s);

std::size_t char_count(std::string_view s);
// More than n characters: the first n - 1 and "…".
std::string cut_chars(std::string_view s, std::size_t n);

std::string ascii_lower(std::string_view s);
bool iequals(std::string_view a, std::string_view b);
bool ascii_digits(std::string_view s);

// "%XX" to bytes, everything else unchanged, then invalid UTF-8 replaced by U+FFFD.
std::string percent_decode(std::string_view s);
using json::lossy_utf8;

// White space dropped anywhere, "-" and "_" read as "+" and "/", trailing "=" dropped; the bits of the last
// character that do not fill a byte are ignored.
std::expected<std::string, ImportLineError> decode_base64(std::string_view text);

// Standard alphabet with padding, or the URL-safe alphabet without.
std::string encode_base64(std::string_view bytes, bool url_safe);

// At each "\n", a "\r" before it removed; no empty last line after a final "\n".
std::vector<std::string_view> split_lines(std::string_view text);
// The n-th line (1-based; n below 2 gives the first), empty when there is none.
std::string_view nth_line(std::string_view text, std::uint64_t n);

}  // namespace kavrel::import
