/*
 * Writes a secret in the other forms a text may show it in, and reads escaped text back to find
 * where a secret begins in it. The writing side turns bytes into decimal and hex lists and into
 * Base32. The reading side rests on one scanner, which hands its callback each unit of decoded
 * bytes with its source range. One caller of it builds the decoded text, another maps a decoded
 * offset back to the source. The last function joins the two, so that a secret cut short at the
 * end of an escaped text is located in the text as written.
 */
#include "spellings.hpp"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <utility>

#include "kavrel/text/ascii.hpp"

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
    // Needs at <= s.size(), or the subtraction wraps. No digits at all also counts as cut, so a
    // final "%" is one.
    return s.size() - at < n && std::all_of(s.begin() + static_cast<std::ptrdiff_t>(at), s.end(),
                                            [](char c) { return text::hex_digit_value(c) >= 0; });
}

// What one escape at s[i] reads as.
struct Escape {
    // None means that the byte at s[i] stands for itself, Cut that the text ended before the
    // escape could be told.
    enum Kind { None, Read, Cut } kind = None;
    std::string bytes;
    std::size_t length = 0;  // in the source
};

Escape cut_off() {
    return {Escape::Cut, {}, 0};
}

// Serves both "%41" (digits_at is i + 1, length 3) and "\x41" (i + 2, length 4).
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
        // The high half alone is no character, but the text stops where the low half could still
        // follow, so this is a cut and not a plain backslash.
        if (low_at == s.size() || (low_at + 1 == s.size() && s[low_at] == '\\')) return cut_off();
        if (s.substr(low_at, 2) != "\\u") return {};
        long low = hex_value(s, low_at + 2, 4);
        if (low < 0) return cut_hex(s, low_at + 2, 4) ? cut_off() : Escape{};
        if (low < 0xDC00 || low > 0xDFFF) return {};
        cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
        length = 12;
    }
    // A low half without its high one, a surrogate written with eight digits and a value past the
    // Unicode range have no UTF-8 form.
    if ((cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) return {};
    Escape e{Escape::Read, {}, length};
    text::append_utf8(e.bytes, static_cast<char32_t>(cp));
    return e;
}

Escape backslash(std::string_view s, std::size_t i) {
    if (i + 1 == s.size()) return cut_off();
    // The two strings run in parallel: the letter at index k of kNames stands for the byte at
    // index k of kBytes, so extend both together.
    static constexpr std::string_view kNames = "\"\\/'bfnrtav", kBytes = "\"\\/'\b\f\n\r\t\a\v";
    char c = s[i + 1];
    if (auto k = kNames.find(c); k != npos) return {Escape::Read, std::string(1, kBytes[k]), 2};
    if (c == 'x') return byte_escape(s, i, i + 2);
    if (c == 'u' || c == 'U') return code_point(s, i);
    return {};
}

std::string joined(std::string_view secret, std::string_view before, std::string_view between,
                   const std::function<void(std::string&, unsigned char)>& byte) {
    std::string out;
    for (std::size_t i = 0; i < secret.size(); ++i) {
        if (i > 0) out.append(between);
        out.append(before);
        byte(out, static_cast<unsigned char>(secret[i]));
    }
    return out;
}

}  // namespace

void byte_lists(std::string_view secret, bool both_cases, const std::function<void(std::string)>& add) {
    // A single byte has no separator, so its hex form would be a bare pair of digits.
    if (secret.size() < 2) return;
    auto decimal = [](std::string& out, unsigned char b) { out.append(std::to_string(b)); };
    // For "ab" the lists are "[97 98]" and "[97, 98]", then "61 62", "61:62", "61,62", "0x61,0x62"
    // and "0x61, 0x62".
    add("[" + joined(secret, "", " ", decimal) + "]");
    add("[" + joined(secret, "", ", ", decimal) + "]");
    for (auto letters : {text::HexCase::lower, text::HexCase::upper}) {
        if (letters == text::HexCase::upper && !both_cases) break;
        auto hex = [letters](std::string& s, unsigned char b) { text::append_hex(s, b, letters); };
        add(joined(secret, "", " ", hex));
        add(joined(secret, "", ":", hex));
        add(joined(secret, "", ",", hex));
        add(joined(secret, "0x", ",", hex));
        add(joined(secret, "0x", ", ", hex));
    }
}

// Unpadded and padded, each in both cases: "f" gives "MY", "my", "MY======" and "my======". When
// the length is a multiple of 5 bytes there is no padding, and the two pairs are equal.
std::vector<std::string> base32_forms(std::string_view secret) {
    static constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";
    std::string upper;
    std::uint32_t bits = 0;
    int held = 0;
    for (char c : secret) {
        bits = (bits << 8) | static_cast<unsigned char>(c);
        held += 8;
        while (held >= 5) {
            held -= 5;
            upper.push_back(kAlphabet[(bits >> held) & 31]);
        }
        // Keeps just the bits not yet written, at most four, so the next shift by 8 cannot
        // overflow.
        bits &= (1u << held) - 1;
    }
    if (held > 0) upper.push_back(kAlphabet[(bits << (5 - held)) & 31]);
    std::string padded = upper + std::string((8 - upper.size() % 8) % 8, '=');
    std::vector<std::string> out;
    for (const auto& form : {upper, padded}) {
        out.push_back(form);
        out.push_back(text::ascii_lower(form));
    }
    return out;
}

// Returns the offset of an escape the end cut off, after the units before it were delivered, or
// npos. The bytes given to unit may live in a local of the loop, so unit must copy what it keeps.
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
        // Just this one byte is taken literally, and what follows is read afresh: "%zz" comes out
        // as three units.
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

// An offset inside the bytes of one escape maps to the start of that escape: in "a%62c", 1 gives 1
// and 2 gives 4. An offset past the decoded text gives npos.
std::size_t source_begin(std::string_view source, bool plus_is_space, std::size_t at) {
    std::size_t r = 0, found = npos;
    read_escapes(source, plus_is_space, [&](std::string_view bytes, std::size_t from, std::size_t) {
        if (found == npos && at < r + bytes.size()) found = from;
        r += bytes.size();
    });
    return found;
}

std::size_t cut_spelling_start(std::string_view text, const std::vector<std::string>& secrets, bool blank) {
    std::size_t start = npos;
    auto reading = [&](bool plus_is_space) {
        auto u = unescape(text, plus_is_space);
        // The last k decoded bytes are traced to their source: for "x p%40s", decoded to "x p@s",
        // a k of 3 gives offset 2. That start lies before any cut escape, so the cut matters alone
        // just when k is 0.
        if (auto k = cut_secret_length(u.text, secrets); k > 0)
            start = std::min(start, source_begin(text, plus_is_space, u.text.size() - k));
        else if (u.partial != npos)
            start = std::min(start, u.partial);
    };
    // Without these characters the decoded text would equal the source, so the reading is skipped.
    // Since npos is the largest value, std::min keeps the earliest start of both readings.
    if (text.find_first_of("%\\") != npos) reading(false);
    if (blank && text.find('+') != npos) reading(true);
    return start;
}

}  // namespace kavrel::redact::detail
