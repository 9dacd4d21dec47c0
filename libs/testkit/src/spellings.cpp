/*
 * Spells text the way common encoders print it: percent escapes, JSON strings, byte lists and
 * Base32. spellings() offers the percent and JSON variants as a table of named functions, each
 * fixing the options of percent or json, so a caller can try them in turn. byte_list and base32
 * work on raw bytes and are called directly, and awkward_password builds text full of characters
 * that the escapes treat differently.
 */
#include "kavrel/testkit/spellings.hpp"

#include "kavrel/text/hex.hpp"
#include "kavrel/text/utf8.hpp"

namespace kavrel::testkit {
namespace {

// Plain range checks keep the result independent of the locale and reject each byte of a non-ASCII
// character.
bool unreserved(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '_' || c == '~';
}

// Every byte but the unreserved ones and `keep` as "%" and two digits; with plus, a space as "+".
std::string percent(std::string_view s, std::string_view keep, text::HexCase digits, bool plus) {
    std::string out;
    for (char c : s) {
        if (unreserved(c) || keep.find(c) != std::string_view::npos) {
            out.push_back(c);
        } else if (c == ' ' && plus) {
            out.push_back('+');
        } else {
            // Escaping goes byte by byte, so a character of two UTF-8 bytes becomes two escapes: é
            // gives %C3%A9 with upper-case digits.
            out.push_back('%');
            text::append_hex(out, static_cast<unsigned char>(c), digits);
        }
    }
    return out;
}

struct JsonEscapes {
    bool html = false;   // "<", ">", "&" as "\u003c", "\u003e", "\u0026" (Go's encoding/json)
    bool ascii = false;  // every non-ASCII character as "\u" escapes, a surrogate pair beyond U+FFFF
    bool slash = false;  // "/" as "\/"
};

// "\u" and the unit's four lower-case digits.
void append_unit(std::string& out, char32_t unit) {
    out += "\\u";
    // The high byte goes first, so U+00E9 comes out as 00 and then e9.
    text::append_hex(out, static_cast<unsigned char>(unit >> 8));
    text::append_hex(out, static_cast<unsigned char>(unit & 0xFF));
}

// The inside of a JSON string.
std::string json(std::string_view s, JsonEscapes e) {
    std::string out;
    for (std::size_t i = 0; i < s.size();) {
        // next_char moves i past the character it reads; the loop has no step of its own.
        char32_t c = text::next_char(s, i);
        if (c == '"' || c == '\\' || (c == '/' && e.slash)) {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20 || (e.html && (c == '<' || c == '>' || c == '&'))) {
            append_unit(out, c);
        } else if (c >= 0x80 && e.ascii) {
            if (c >= 0x10000) {
                // A surrogate pair carries 20 bits, ten in each unit. For U+1F600, v is 0xF600:
                // the upper bits 0x3D give D83D and the lower bits 0x200 give DE00.
                char32_t v = c - 0x10000;
                append_unit(out, 0xD800 + (v >> 10));
                append_unit(out, 0xDC00 + (v & 0x3FF));
            } else {
                append_unit(out, c);
            }
        } else {
            text::append_utf8(out, c);
        }
    }
    return out;
}

}  // namespace

// The table is built once, on the first call, and the reference stays valid until the program
// exits.
const std::vector<Spelling>& spellings() {
    static const std::vector<Spelling> all = {
        {"percent, lower-case digits",
         [](std::string_view s) { return percent(s, "", text::HexCase::lower, false); }},
        {"Go query, + for a space",
         [](std::string_view s) { return percent(s, "", text::HexCase::upper, true); }},
        {"Go user info",
         [](std::string_view s) { return percent(s, "$&+,;=", text::HexCase::upper, false); }},
        {"Go path segment",
         [](std::string_view s) { return percent(s, "$&+:=@", text::HexCase::upper, false); }},
        {"JSON, Go's HTML-safe escapes", [](std::string_view s) { return json(s, {.html = true}); }},
        {"JSON, ASCII only", [](std::string_view s) { return json(s, {.ascii = true}); }},
        {"JSON, escaped slash", [](std::string_view s) { return json(s, {.slash = true}); }},
        {"JSON, escaped slash and ASCII only",
         [](std::string_view s) { return json(s, {.ascii = true, .slash = true}); }},
    };
    return all;
}

// The count is in pieces, not bytes, and many pieces take several bytes. They repeat in order from
// the first, so a short password holds only the early ones: the slash needs at least 9.
std::string awkward_password(std::size_t chars) {
    static constexpr std::string_view kPieces[] = {
        "M", "ậ", "t", " ",  "k",  "h", "ẩ", "u",  "/", "<", "a", ">", "&", "$", "+", ",", ";", "=",
        "@", ":", "?", "\"", "\\", "%", "é", "😀", "#", "!", "'", "(", ")", "*", "[", "]", "9"};
    std::string out;
    for (std::size_t i = 0; i < chars; ++i) out += kPieces[i % std::size(kPieces)];
    return out;
}

// The bytes 1 and 255 with "0x" before and ", " between give "0x01, 0xff". The upper flag has no
// effect on decimal output.
std::string byte_list(std::string_view bytes, std::string_view before, std::string_view between, bool decimal,
                      bool upper) {
    std::string out;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i > 0) out += between;
        out += before;
        // Without the cast, a byte from 0x80 up could print as a negative number.
        auto b = static_cast<unsigned char>(bytes[i]);
        if (decimal)
            out += std::to_string(b);
        else
            text::append_hex(out, b, upper ? text::HexCase::upper : text::HexCase::lower);
    }
    return out;
}

// Each character takes five bits, highest first, and bits beyond the input count as 0. The single
// byte 0x66 splits into 01100 and 11000, values 12 and 24, giving "MY" and six "=" when padded.
std::string base32(std::string_view bytes, bool padded) {
    std::string out;
    const std::size_t bits = bytes.size() * 8;
    for (std::size_t bit = 0; bit < bits; bit += 5) {
        unsigned v = 0;
        for (std::size_t b = bit; b < bit + 5; ++b)
            v = v * 2 + (b < bits ? (static_cast<unsigned char>(bytes[b / 8]) >> (7 - b % 8)) & 1 : 0);
        out += "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567"[v];
    }
    while (padded && out.size() % 8 != 0) out += '=';
    return out;
}

}  // namespace kavrel::testkit
