/*
 * Decodes, encodes, checks and repairs UTF-8. The strict decoder decides what is well-formed for
 * the walking, checking and repairing functions here; they differ only in what they do when it
 * returns nothing: step one byte, fail, or write a replacement character.
 */
#include "kavrel/text/utf8.hpp"

namespace kavrel::text {

std::optional<Utf8Char> decode_utf8(std::string_view s, std::size_t pos) {
    auto b = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
    // The first byte is read without a bounds check, so pos must be less than s.size().
    unsigned char c = b(pos);
    if (c < 0x80) return Utf8Char{c, 1};
    std::size_t len = 0;
    char32_t cp = 0;
    char32_t min = 0;
    // 0x80 to 0xBF only continue a character, 0xC0 and 0xC1 could only start overlong forms, and
    // 0xF5 and above would exceed U+10FFFF; all of these fall through to the last branch.
    if (c >= 0xC2 && c <= 0xDF) {
        len = 2, cp = c & 0x1F, min = 0x80;
    } else if (c >= 0xE0 && c <= 0xEF) {
        len = 3, cp = c & 0x0F, min = 0x800;
    } else if (c >= 0xF0 && c <= 0xF4) {
        len = 4, cp = c & 0x07, min = 0x10000;
    } else {
        return std::nullopt;
    }
    if (pos + len > s.size()) return std::nullopt;
    for (std::size_t i = 1; i < len; ++i) {
        unsigned char n = b(pos + i);
        if ((n & 0xC0) != 0x80) return std::nullopt;
        cp = (cp << 6) | (n & 0x3F);
    }
    // The lead byte alone does not rule out every bad value: E0 80 80 has the right shape but
    // decodes to 0, below the minimum of 0x800 for three bytes.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return std::nullopt;
    return Utf8Char{cp, len};
}

char32_t next_char(std::string_view s, std::size_t& pos) {
    auto c = decode_utf8_lossy(s, pos);
    // The length is at least 1 even for a bad byte, so loops that call this until the end of the
    // text finish.
    pos += c.len;
    return c.cp;
}

void append_utf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        // U+00E9 gives 0xC0 | 3 and 0x80 | 0x29, the bytes C3 A9.
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

bool valid_utf8(std::string_view s) {
    for (std::size_t i = 0; i < s.size();) {
        if (static_cast<unsigned char>(s[i]) < 0x80) {
            ++i;
            continue;
        }
        auto c = decode_utf8(s, i);
        if (!c) return false;
        i += c->len;
    }
    return true;
}

namespace {

// Bytes of the longest start of a well-formed sequence at pos, at least one.
std::size_t maximal_subpart(std::string_view s, std::size_t pos) {
    auto c = static_cast<unsigned char>(s[pos]);
    std::size_t len = 0;
    unsigned char lo = 0x80, hi = 0xBF;  // the range of the next byte
    if (c >= 0xC2 && c <= 0xDF) {
        len = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
        len = 3;
        // These narrowed ranges refuse at the second byte what decode_utf8 refuses only after
        // computing the whole value.
        if (c == 0xE0) lo = 0xA0;  // overlong
        if (c == 0xED) hi = 0x9F;  // surrogates
    } else if (c >= 0xF0 && c <= 0xF4) {
        len = 4;
        if (c == 0xF0) lo = 0x90;  // overlong
        if (c == 0xF4) hi = 0x8F;  // beyond U+10FFFF
    } else {
        return 1;
    }
    std::size_t n = 1;
    // E2 82 followed by "z" counts 2, so the pair becomes one replacement; E0 80 counts 1, and the
    // 80 is then handled as a stray byte.
    while (n < len && pos + n < s.size()) {
        auto b = static_cast<unsigned char>(s[pos + n]);
        if (b < lo || b > hi) break;
        // Only the second byte has a special range; later ones may be any continuation byte.
        lo = 0x80, hi = 0xBF;
        ++n;
    }
    return n;
}

}  // namespace

std::string lossy_utf8(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (std::size_t i = 0; i < bytes.size();) {
        if (auto c = decode_utf8(bytes, i)) {
            out.append(bytes.substr(i, c->len));
            i += c->len;
        } else {
            // The encoding of U+FFFD. One stray byte grows to three, so the result can be longer
            // than the space reserved above.
            out.append("\xEF\xBF\xBD");
            i += maximal_subpart(bytes, i);
        }
    }
    return out;
}

}  // namespace kavrel::text
