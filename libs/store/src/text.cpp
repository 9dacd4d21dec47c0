/*
 * Passes UTF-8 decoding, checking and trimming on to the json helpers.
 */
#include "kavrel/store/text.hpp"

#include "kavrel/json/utf8.hpp"

namespace kavrel::store {

// Moves i past what was read, so repeated calls walk the text.
char32_t next_char(std::string_view text, std::size_t& i) {
    auto c = json::decode_utf8_lossy(text, i);
    i += c.len;
    return c.cp;
}

bool is_utf8(std::string_view text) {
    return json::valid_utf8(text);
}

std::string_view trim(std::string_view text) {
    return json::trim_white_space(text);
}

// Text of nothing but white space counts as absent.
std::optional<std::string> trimmed_or_none(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    std::string_view t = trim(*text);
    if (t.empty()) return std::nullopt;
    return std::string(t);
}

}  // namespace kavrel::store
