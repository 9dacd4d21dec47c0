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

}  // namespace kavrel::testkit
