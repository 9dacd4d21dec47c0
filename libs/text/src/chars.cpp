#include "kavrel/text/chars.hpp"

#include "kavrel/text/utf8.hpp"

namespace kavrel::text {

std::size_t char_count(std::string_view s) {
    std::size_t n = 0;
    for (std::size_t i = 0; i < s.size(); ++n) next_char(s, i);
    return n;
}

std::string_view take_chars(std::string_view s, std::size_t n) {
    std::size_t i = 0;
    for (std::size_t k = 0; k < n && i < s.size(); ++k) next_char(s, i);
    return s.substr(0, i);
}

std::string_view take_bytes(std::string_view s, std::size_t n) {
    if (s.size() <= n) return s;
    // A byte that is not a continuation byte always starts a character (a character is a lead byte and its
    // continuations, or one byte), so the walk starts at the last such byte at or before the cut: a cut of a
    // long text costs a few bytes, not the whole start.
    std::size_t i = n;
    while (i > 0 && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) --i;
    std::size_t end = i;
    while (i < s.size()) {
        next_char(s, i);
        if (i > n) break;
        end = i;
    }
    return s.substr(0, end);
}

std::string cut_chars(std::string_view s, std::size_t n) {
    if (s.size() <= n) return std::string(s);  // bytes bound the character count
    std::string_view kept = take_chars(s, n);
    if (kept.size() == s.size()) return std::string(s);
    if (n == 0) return {};
    std::string out(take_chars(kept, n - 1));
    out.append(kEllipsis);
    return out;
}

}  // namespace kavrel::text
