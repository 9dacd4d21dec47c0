#include "kavrel/store/text.hpp"

#include "kavrel/json/utf8.hpp"

namespace kavrel::store {

namespace {
constexpr char32_t kInvalid = 0xFFFFFFFF;

// The scalar at i and its length, or kInvalid.
char32_t decode(std::string_view s, std::size_t i, std::size_t& len) {
    auto c = json::decode_utf8(s, i);
    len = c ? c->len : 1;
    return c ? c->cp : kInvalid;
}

}  // namespace

char32_t next_char(std::string_view text, std::size_t& i) {
    std::size_t len;
    char32_t c = decode(text, i, len);
    i += len;
    return c == kInvalid ? U'\uFFFD' : c;
}

bool is_utf8(std::string_view text) {
    return json::valid_utf8(text);
}

std::string_view trim(std::string_view text) {
    return json::trim_white_space(text);
}

std::optional<std::string> trimmed_or_none(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    std::string_view t = trim(*text);
    if (t.empty()) return std::nullopt;
    return std::string(t);
}

}  // namespace kavrel::store
