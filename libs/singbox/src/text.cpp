#include "text.hpp"

#include <cstdint>
#include <optional>

#include "kavrel/json/utf8.hpp"

namespace kavrel::singbox::detail {

namespace {

using json::is_white_space;

// The code point starting at s[i] and its length; nullopt for a byte that does not start valid UTF-8.
std::optional<std::pair<char32_t, std::size_t>> decode(std::string_view s, std::size_t i) {
    auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    unsigned char c = b(i);
    std::size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    if (len == 0 || i + len > s.size()) return std::nullopt;
    char32_t cp = len == 1 ? c : len == 2 ? (c & 0x1F) : len == 3 ? (c & 0x0F) : (c & 0x07);
    for (std::size_t k = 1; k < len; ++k) {
        if ((b(i + k) & 0xC0) != 0x80) return std::nullopt;
        cp = (cp << 6) | (b(i + k) & 0x3F);
    }
    return std::pair{cp, len};
}

}  // namespace

std::string_view trim_unicode(std::string_view s) {
    while (!s.empty()) {
        auto d = decode(s, 0);
        if (!d || !is_white_space(d->first)) break;
        s.remove_prefix(d->second);
    }
    while (!s.empty()) {
        // Step back to the start of the last code point.
        std::size_t start = s.size() - 1;
        while (start > 0 && s.size() - start < 4 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80)
            --start;
        auto d = decode(s, start);
        if (!d || start + d->second != s.size() || !is_white_space(d->first)) break;
        s.remove_suffix(d->second);
    }
    return s;
}

}  // namespace kavrel::singbox::detail
