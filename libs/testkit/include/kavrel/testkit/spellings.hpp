#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

// A secret as programs spell it in what they print: percent-encoded and JSON-escaped the ways Go's standard
// library and other common writers do it. Test code only.
namespace kavrel::testkit {

struct Spelling {
    std::string name;
    std::string (*spell)(std::string_view text);
};

// Every spelling, each one way of writing: lower-case percent-encoding, Go's query escaping ("+" for a
// space), its user-info and path-segment escaping (which leave some reserved characters), and JSON with Go's
// HTML-safe escapes, with every non-ASCII character as "\u" escapes, with "\/", and with both of those.
const std::vector<Spelling>& spellings();

// A password of the given number of characters made of every kind the spellings treat apart: letters,
// blanks, reserved and other ASCII signs, quotation marks, Vietnamese letters and a character beyond U+FFFF.
std::string awkward_password(std::size_t chars);

// The bytes as a list, each written after `before` in decimal or in hex and joined by `between`: a Go
// program's %v of a []byte is "[" + byte_list(s, "", " ", true) + "]".
std::string byte_list(std::string_view bytes, std::string_view before, std::string_view between, bool decimal,
                      bool upper = false);

// RFC 4648 Base32 in its standard alphabet, written apart from the program's own.
std::string base32(std::string_view bytes, bool padded);

}  // namespace kavrel::testkit
