/*
 * Decodes Base64 in the standard or URL-safe alphabet, padded or not, with white space anywhere.
 * White space and trailing '=' signs are stripped first; then each character adds six bits, and a
 * byte leaves whenever eight are ready.
 */
#include "kavrel/model/base64.hpp"

#include <cstdint>

#include "kavrel/text/trim.hpp"
#include "kavrel/text/utf8.hpp"

namespace kavrel::model {

std::optional<std::string> decode_base64_lenient(std::string_view text) {
    std::string clean;
    clean.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        std::size_t start = i;
        if (!text::is_white_space(text::next_char(text, i))) clean.append(text.substr(start, i - start));
    }
    while (!clean.empty() && clean.back() == '=') clean.pop_back();
    // One character beyond a group of four carries six bits, too few for a byte. Empty text is
    // refused, not decoded to nothing.
    if (clean.empty() || clean.size() % 4 == 1) return std::nullopt;
    std::string out;
    out.reserve(clean.size() * 3 / 4);
    std::uint32_t acc = 0;
    int bits = 0;
    for (char ch : clean) {
        int v;
        if (ch >= 'A' && ch <= 'Z')
            v = ch - 'A';
        else if (ch >= 'a' && ch <= 'z')
            v = ch - 'a' + 26;
        else if (ch >= '0' && ch <= '9')
            v = ch - '0' + 52;
        else if (ch == '+' || ch == '-')
            v = 62;
        else if (ch == '/' || ch == '_')
            v = 63;
        else
            return std::nullopt;
        acc = (acc << 6) | static_cast<std::uint32_t>(v);
        bits += 6;
        // Bits left at the end are dropped unchecked: "QQ" gives 12 bits, the byte 'A' and four
        // lost bits.
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<char>((acc >> bits) & 0xFF));
        }
    }
    return out;
}

}  // namespace kavrel::model
