#include "text.hpp"

#include <cstdint>

#include "kavrel/json/utf8.hpp"

namespace kavrel::update_sign::detail {
namespace {

using json::is_white_space;

// Length of the UTF-8 sequence that starts with this byte, 0 for a continuation or invalid byte.
std::size_t sequence_length(unsigned char b) {
    if (b < 0x80) return 1;
    if ((b & 0xE0) == 0xC0) return 2;
    if ((b & 0xF0) == 0xE0) return 3;
    if ((b & 0xF8) == 0xF0) return 4;
    return 0;
}

char32_t decode_at(std::string_view text, std::size_t pos, std::size_t len) {
    auto b = static_cast<unsigned char>(text[pos]);
    char32_t c = len == 1 ? b : len == 2 ? (b & 0x1F) : len == 3 ? (b & 0x0F) : (b & 0x07);
    for (std::size_t i = 1; i < len; ++i) c = (c << 6) | (static_cast<unsigned char>(text[pos + i]) & 0x3F);
    return c;
}

}  // namespace

std::string_view trim_unicode_space(std::string_view text) {
    // From the front: whole sequences while they are white space.
    while (!text.empty()) {
        auto len = sequence_length(static_cast<unsigned char>(text[0]));
        if (len == 0 || len > text.size() || !is_white_space(decode_at(text, 0, len))) break;
        text.remove_prefix(len);
    }
    // From the back: find where the last sequence starts.
    while (!text.empty()) {
        std::size_t start = text.size() - 1;
        while (start > 0 && text.size() - start < 4 &&
               (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80)
            --start;
        auto len = sequence_length(static_cast<unsigned char>(text[start]));
        if (len == 0 || start + len != text.size() || !is_white_space(decode_at(text, start, len))) break;
        text.remove_suffix(len);
    }
    return text;
}

}  // namespace kavrel::update_sign::detail
