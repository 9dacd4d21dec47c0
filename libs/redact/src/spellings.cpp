#include "spellings.hpp"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <utility>

#include "kavrel/redact/mask.hpp"
#include "kavrel/text/hex.hpp"
#include "kavrel/text/utf8.hpp"

namespace kavrel::redact::detail {
namespace {

constexpr std::size_t npos = std::string::npos;

// The value of the n hexadecimal digits at s[at], or -1 when there are not n of them.
long hex_value(std::string_view s, std::size_t at, std::size_t n) {
    if (at + n > s.size()) return -1;
    long value = 0;
    for (std::size_t i = at; i < at + n; ++i) {
        int digit = text::hex_digit_value(s[i]);
        if (digit < 0) return -1;
        value = value * 16 + digit;
    }
    return value;
}

// Whether s[at..] is fewer than n hexadecimal digits and nothing else: an escape the end cut off.
bool cut_hex(std::string_view s, std::size_t at, std::size_t n) {
    return s.size() - at < n && std::all_of(s.begin() + static_cast<std::ptrdiff_t>(at), s.end(),
                                            [](char c) { return text::hex_digit_value(c) >= 0; });
}

// What one escape at s[i] reads as.
struct Escape {
    enum Kind { None, Read, Cut } kind = None;
    std::string bytes;
    std::size_t length = 0;  // in the source
};

Escape cut_off() {
    return {Escape::Cut, {}, 0};
}

Escape byte_escape(std::string_view s, std::size_t i, std::size_t digits_at) {
    if (long v = hex_value(s, digits_at, 2); v >= 0)
        return {Escape::Read, std::string(1, static_cast<char>(v)), digits_at + 2 - i};
    return cut_hex(s, digits_at, 2) ? cut_off() : Escape{};
}

// "\uXXXX" (a surrogate pair as two of them) or "\UXXXXXXXX" at s[i].
Escape code_point(std::string_view s, std::size_t i) {
    std::size_t digits = s[i + 1] == 'U' ? 8 : 4;
    long cp = hex_value(s, i + 2, digits);
    if (cp < 0) return cut_hex(s, i + 2, digits) ? cut_off() : Escape{};
    std::size_t length = 2 + digits;
    if (digits == 4 && cp >= 0xD800 && cp <= 0xDBFF) {
        std::size_t low_at = i + 6;
        if (low_at == s.size() || (low_at + 1 == s.size() && s[low_at] == '\\')) return cut_off();
        if (s.substr(low_at, 2) != "\\u") return {};
        long low = hex_value(s, low_at + 2, 4);
        if (low < 0) return cut_hex(s, low_at + 2, 4) ? cut_off() : Escape{};
        if (low < 0xDC00 || low > 0xDFFF) return {};
        cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
        length = 12;
    }
    if ((cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) return {};
    Escape e{Escape::Read, {}, length};
    text::append_utf8(e.bytes, static_cast<char32_t>(cp));
    return e;
}

Escape backslash(std::string_view s, std::size_t i) {
    if (i + 1 == s.size()) return cut_off();
    static constexpr std::string_view kNames = "\"\\/'bfnrtav", kBytes = "\"\\/'\b\f\n\r\t\a\v";
    char c = s[i + 1];
    if (auto k = kNames.find(c); k != npos) return {Escape::Read, std::string(1, kBytes[k]), 2};
    if (c == 'x') return byte_escape(s, i, i + 2);
    if (c == 'u' || c == 'U') return code_point(s, i);
    return {};
}

// The readings of the text worth searching: with "+" as it stands, and as a space when a secret has one.
template <class Use>
void for_each_reading(std::string_view text, const Forms& secrets, Use&& use) {
    bool escapes = text.find_first_of("%\\") != npos;
    if (escapes) use(false);
    if (text.find('+') != npos && secrets.blank) use(true);
}

// Bytes marked by masks: covered[i] when a mask takes byte i, joined[i] when one mask takes both byte i - 1
// and byte i. Masks that overlap are one, masks that only touch stay two. Two bits a byte, however many
// masks.
struct Cover {
    std::vector<bool> covered, joined;
    bool any = false;
    explicit Cover(std::size_t n) : covered(n), joined(n) {}
    void add(std::size_t b, std::size_t e) {
        for (std::size_t i = b; i < e; ++i) {
            covered[i] = true;
            if (i > b) joined[i] = true;
        }
        any = any || b < e;
    }
    std::string apply(std::string_view text) const {
        std::string out;
        out.reserve(text.size());
        for (std::size_t i = 0; i < text.size(); ++i) {
            if (!covered[i]) {
                out.push_back(text[i]);
            } else if (i == 0 || !covered[i - 1] || !joined[i]) {
                out.append(kMask);
            }
        }
        return out;
    }
};

}  // namespace

std::size_t read_escapes(std::string_view source, bool plus_is_space, const ReadUnit& unit) {
    for (std::size_t i = 0; i < source.size();) {
        Escape e;
        if (source[i] == '%')
            e = byte_escape(source, i, i + 1);
        else if (source[i] == '\\')
            e = backslash(source, i);
        else if (source[i] == '+' && plus_is_space)
            e = {Escape::Read, " ", 1};
        if (e.kind == Escape::Cut) return i;
        if (e.kind == Escape::None) {
            unit(source.substr(i, 1), i, i + 1);
            ++i;
            continue;
        }
        unit(e.bytes, i, i + e.length);
        i += e.length;
    }
    return npos;
}

Unescaped unescape(std::string_view source, bool plus_is_space) {
    Unescaped u;
    u.text.reserve(source.size());
    u.partial = read_escapes(source, plus_is_space,
                             [&](std::string_view bytes, std::size_t, std::size_t) { u.text.append(bytes); });
    return u;
}

std::size_t source_begin(std::string_view source, bool plus_is_space, std::size_t at) {
    std::size_t r = 0, found = npos;
    read_escapes(source, plus_is_space, [&](std::string_view bytes, std::size_t from, std::size_t) {
        if (found == npos && at < r + bytes.size()) found = from;
        r += bytes.size();
    });
    return found;
}

std::string mask_spellings(std::string text, const Forms& secrets) {
    std::optional<Cover> cover;
    for_each_reading(text, secrets, [&](bool plus_is_space) {
        std::optional<Cover> found;
        {
            auto u = unescape(text, plus_is_space);
            auto mark = [&](std::size_t at, std::size_t length) {
                if (!found) found.emplace(u.text.size());
                found->add(at, at + length);
            };
            for (const auto& secret : secrets.longer)
                for (auto at = u.text.find(secret); at != npos; at = u.text.find(secret, at + secret.size()))
                    mark(at, secret.size());
            for (const auto& secret : secrets.shorter)
                for (auto at = u.text.find(secret); at != npos; at = u.text.find(secret, at + 1))
                    if (stands_alone(u.text, at, secret.size())) mark(at, secret.size());
        }
        if (!found) return;
        // The reading once more, each byte with the bytes of the text it was read from: what the masks took
        // of the reading, they take of the text.
        if (!cover) cover.emplace(text.size());
        std::size_t r = 0;
        read_escapes(text, plus_is_space, [&](std::string_view bytes, std::size_t from, std::size_t to) {
            for (std::size_t k = 0; k < bytes.size(); ++k, ++r) {
                if (!found->covered[r]) continue;
                for (std::size_t i = from; i < to; ++i) {
                    cover->covered[i] = true;
                    if (i > from || (k == 0 && found->joined[r])) cover->joined[i] = true;
                }
                cover->any = true;
            }
        });
    });
    if (!cover || !cover->any) return text;
    return cover->apply(text);
}

std::size_t cut_spelling_start(std::string_view text, const Forms& secrets) {
    std::size_t start = npos;
    for_each_reading(text, secrets, [&](bool plus_is_space) {
        auto u = unescape(text, plus_is_space);
        if (auto k = cut_secret_length(u.text, secrets.longer); k > 0)
            start = std::min(start, source_begin(text, plus_is_space, u.text.size() - k));
        else if (u.partial != npos)
            start = std::min(start, u.partial);
    });
    return start;
}

}  // namespace kavrel::redact::detail
