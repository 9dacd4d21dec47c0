/*
 * Writes bytes as digit pairs and reads them back, using the header's one-digit helpers. Reading
 * is all or nothing: one bad digit discards what was decoded so far.
 */
#include "kavrel/text/hex.hpp"

namespace kavrel::text {

std::string to_hex(std::span<const unsigned char> bytes, HexCase letters) {
    std::string out;
    out.reserve(bytes.size() * 2);
    for (unsigned char b : bytes) append_hex(out, b, letters);
    return out;
}

std::string to_hex(std::string_view bytes, HexCase letters) {
    return to_hex(std::span(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()), letters);
}

std::optional<std::string> from_hex(std::string_view text) {
    // After this check text[i + 1] is in range for every even i.
    if (text.size() % 2 != 0) return std::nullopt;
    std::string out;
    out.reserve(text.size() / 2);
    for (std::size_t i = 0; i < text.size(); i += 2) {
        int high = hex_digit_value(text[i]);
        int low = hex_digit_value(text[i + 1]);
        if (high < 0 || low < 0) return std::nullopt;
        // "5c" gives 5 << 4 | 12, which is 0x5c.
        out.push_back(static_cast<char>(high << 4 | low));
    }
    return out;
}

}  // namespace kavrel::text
