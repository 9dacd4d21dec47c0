#include "kavrel/store/text.hpp"

#include "kavrel/json/utf8.hpp"

namespace kavrel::store {

namespace {
using json::is_white_space;

constexpr char32_t kInvalid = 0xFFFFFFFF;

// The scalar at i and its length, or kInvalid.
char32_t decode(std::string_view s, std::size_t i, std::size_t& len) {
    auto c = json::decode_utf8(s, i);
    len = c ? c->len : 1;
    return c ? c->cp : kInvalid;
}

// Length of the white-space character ending at end, or 0.
std::size_t white_before(std::string_view s, std::size_t end) {
    for (std::size_t n = 1; n <= 4 && n <= end; ++n) {
        std::size_t len;
        char32_t c = decode(s, end - n, len);
        if (c != kInvalid && len == n) return is_white_space(c) ? n : 0;
    }
    return 0;
}
}  // namespace

char32_t next_char(std::string_view text, std::size_t& i) {
    std::size_t len;
    char32_t c = decode(text, i, len);
    i += len;
    return c == kInvalid ? U'\uFFFD' : c;
}

bool is_utf8(std::string_view text) {
    for (std::size_t i = 0, len; i < text.size(); i += len)
        if (decode(text, i, len) == kInvalid) return false;
    return true;
}

std::string_view trim(std::string_view text) {
    std::size_t begin = 0;
    while (begin < text.size()) {
        std::size_t len;
        char32_t c = decode(text, begin, len);
        if (c == kInvalid || !is_white_space(c)) break;
        begin += len;
    }
    std::size_t end = text.size();
    while (end > begin) {
        std::size_t n = white_before(text, end);
        if (n == 0) break;
        end -= n;
    }
    return text.substr(begin, end - begin);
}

std::optional<std::string> trimmed_or_none(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    std::string_view t = trim(*text);
    if (t.empty()) return std::nullopt;
    return std::string(t);
}

}  // namespace kavrel::store
