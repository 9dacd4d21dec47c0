/*
 * Trims by moving the ends of a view, reading forwards at the start and backwards at the end. The
 * view functions copy nothing, so their results live only as long as the text passed in; the
 * optional forms return strings of their own.
 */
#include "kavrel/text/trim.hpp"

#include "kavrel/text/chars.hpp"
#include "kavrel/text/utf8.hpp"

namespace kavrel::text {

namespace {

// Length of the white-space character that ends at end, or 0.
std::size_t white_before(std::string_view s, std::size_t end) {
    // Tries the possible character lengths, shortest first. A start inside a character lands on a
    // continuation byte, which does not decode, so the first match is the whole character.
    for (std::size_t len = 1; len <= 4 && len <= end; ++len) {
        auto c = decode_utf8(s, end - len);
        // The length must match because decoding sees all of s and could otherwise accept a
        // character reaching past end.
        if (c && c->len == len) return is_white_space(c->cp) ? len : 0;
    }
    return 0;
}

}  // namespace

bool has_white_space(std::string_view s) {
    for (std::size_t i = 0; i < s.size();)
        if (is_white_space(next_char(s, i))) return true;
    return false;
}

std::string_view trim_start(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size()) {
        // ASCII is read in place: trims run over every field of large imports.
        if (auto b = static_cast<unsigned char>(s[i]); b < 0x80) {
            if (!is_white_space(b)) break;
            ++i;
            continue;
        }
        auto c = decode_utf8(s, i);
        // Ill-formed bytes stop the trim and stay in the text.
        if (!c || !is_white_space(c->cp)) break;
        i += c->len;
    }
    return s.substr(i);
}

std::string_view trim_end(std::string_view s) {
    std::size_t end = s.size();
    while (end > 0) {
        if (auto b = static_cast<unsigned char>(s[end - 1]); b < 0x80) {
            if (!is_white_space(b)) break;
            --end;
            continue;
        }
        std::size_t n = white_before(s, end);
        if (n == 0) break;
        end -= n;
    }
    return s.substr(0, end);
}

std::string_view trim(std::string_view s) {
    return trim_end(trim_start(s));
}

std::optional<std::string> trimmed_or_none(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    std::string_view t = trim(*text);
    if (t.empty()) return std::nullopt;
    return std::string(t);
}

std::optional<std::string> trim_to_chars(const std::optional<std::string>& text, std::size_t n) {
    if (!text) return std::nullopt;
    // Trimming first keeps leading white space from using up n: "  a b" with n = 2 gives "a ".
    std::string_view kept = take_chars(trim(*text), n);
    if (kept.empty()) return std::nullopt;
    return std::string(kept);
}

}  // namespace kavrel::text
