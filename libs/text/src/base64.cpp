/*
 * Turns bytes into Base64 and back by moving 6-bit values through an integer. The exact and the
 * lenient decoder only prepare the text: one takes off the padding its form demands, the other
 * drops white space and trailing "=". Both then hand the bare characters to decode_body, with
 * flags for the alphabets to accept and for whether leftover bits must be zero.
 */
#include "kavrel/text/base64.hpp"

#include <cstdint>

#include "kavrel/text/trim.hpp"
#include "kavrel/text/utf8.hpp"

namespace kavrel::text {

namespace {

constexpr std::string_view kStandardAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::string_view kUrlAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

// The value of a character in the alphabets taken, or -1.
int value_of(char c, bool standard, bool url) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if ((c == '+' && standard) || (c == '-' && url)) return 62;
    if ((c == '/' && standard) || (c == '_' && url)) return 63;
    return -1;
}

// The bytes of Base64 characters without padding, or nothing at a character outside the alphabets taken or,
// when the unused bits must be zero, at a last character whose unused bits are not.
std::optional<std::string> decode_body(std::string_view body, bool standard, bool url, bool zero_tail) {
    // Each character carries 6 bits, so a single one left over cannot fill a byte; two left over
    // give one byte, three give two.
    if (body.size() % 4 == 1) return std::nullopt;
    std::string out;
    out.reserve(body.size() * 3 / 4);
    std::uint32_t acc = 0;
    int bits = 0;
    for (char ch : body) {
        int v = value_of(ch, standard, url);
        if (v < 0) return std::nullopt;
        // Bits already written are not cleared: they shift out at the top of the unsigned value,
        // and the low "bits" bits are those still waiting.
        acc = (acc << 6) | static_cast<std::uint32_t>(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<char>((acc >> bits) & 0xFF));
        }
    }
    // "YQ" leaves four waiting bits 0000 and passes; "YR" leaves 0001 and is refused, so two texts
    // cannot decode to the same bytes in an exact form.
    if (zero_tail && (acc & ((1u << bits) - 1)) != 0) return std::nullopt;
    return out;
}

}  // namespace

std::string encode_base64(std::string_view bytes, Base64Form form) {
    std::string_view alphabet = form.url_safe ? kUrlAlphabet : kStandardAlphabet;
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    // Going through unsigned char keeps a byte of 0x80 or more from sign-extending over its
    // neighbours in the group.
    auto byte = [&](std::size_t k) {
        return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[k]));
    };
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        std::uint32_t n = (byte(i) << 16) | (byte(i + 1) << 8) | byte(i + 2);
        for (int s = 18; s >= 0; s -= 6) out.push_back(alphabet[(n >> s) & 63]);
    }
    std::size_t left = bytes.size() - i;
    if (left > 0) {
        // The tail is padded with zero bits on the right: "a" (0x61) becomes 0x610000, whose top
        // two 6-bit values, 24 and 16, give "YQ".
        std::uint32_t n = byte(i) << 16;
        if (left == 2) n |= byte(i + 1) << 8;
        out.push_back(alphabet[(n >> 18) & 63]);
        out.push_back(alphabet[(n >> 12) & 63]);
        if (left == 2) out.push_back(alphabet[(n >> 6) & 63]);
        if (form.padded) out.append(left == 1 ? "==" : "=");
    }
    return out;
}

std::string encode_base64(std::span<const unsigned char> bytes, Base64Form form) {
    return encode_base64(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), form);
}

std::optional<std::string> decode_base64(std::string_view text, Base64Form form) {
    std::string_view body = text;
    if (form.padded) {
        // Whole groups of four, the last one ending in at most two "=".
        if (text.size() % 4 != 0) return std::nullopt;
        // At most two come off, so a third "=" stays in the body and is refused there as a
        // character of no alphabet.
        for (int k = 0; k < 2 && body.ends_with('='); ++k) body.remove_suffix(1);
    }
    return decode_body(body, !form.url_safe, form.url_safe, true);
}

std::optional<std::string> decode_base64_lenient(std::string_view text) {
    std::string clean;
    clean.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        std::size_t start = i;
        // A byte that is not well-formed reads as U+FFFD, which is no white space, so it is kept
        // and makes decode_body fail.
        if (!is_white_space(next_char(text, i))) clean.append(text.substr(start, i - start));
    }
    while (!clean.empty() && clean.back() == '=') clean.pop_back();
    if (clean.empty()) return std::nullopt;
    return decode_body(clean, true, true, false);
}

}  // namespace kavrel::text
