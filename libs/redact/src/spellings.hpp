#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

// A secret as other programs spell it. The engine is a Go program: it writes a password percent-encoded
// with either letter case, with "+" for a space or with user info's own set of characters left as they are,
// and JSON-escaped with "\u003c", "\u00e9" or "\/". Rather than list every spelling of every secret, the
// text is read with its escapes undone and the secrets are looked for in that.
namespace kavrel::redact::detail {

// The secret's bytes printed as a list, the ways a Go program prints a []byte: "[83 115 45]" (its %v),
// "[83, 115, 45]", "53 73 2d", "53:73:2d", "53,73,2d", "0x53,0x73,0x2d" and "0x53, 0x73, 0x2d", hex in either
// letter case (both_cases) or in lower case only. None for a single byte: a list of one is a number any text
// may hold. Each is given to add in turn.
void byte_lists(std::string_view secret, bool both_cases, const std::function<void(std::string)>& add);

// Base32 (RFC 4648's standard alphabet), padded with "=" or not, in upper or lower case.
std::vector<std::string> base32_forms(std::string_view secret);

// Reads the escapes of a text: "%hh" (either case), the backslash escapes of JSON and Go's quoted strings,
// and with plus_is_space "+" as a space. unit is called, in order, with the bytes each escape or other byte
// reads as and where in the source it stands ([from, to)). Returns where an escape that the source's end cut
// off begins (its bytes are not read), or npos.
using ReadUnit = std::function<void(std::string_view bytes, std::size_t from, std::size_t to)>;
std::size_t read_escapes(std::string_view source, bool plus_is_space, const ReadUnit& unit);

// The text read with its escapes undone. Nothing more is kept: where a byte came from is found by reading the
// text again, so a long text costs one copy and no table of places.
struct Unescaped {
    std::string text;
    std::size_t partial = std::string::npos;  // as read_escapes returns it
};
Unescaped unescape(std::string_view source, bool plus_is_space);

// Where in the source the byte of the reading at `at` was read from.
std::size_t source_begin(std::string_view source, bool plus_is_space, std::size_t at);

// Where, in the text read with its escapes undone ("+" as a space too where blank: a secret holds one), the
// longest end that spells the start of one of the secrets begins, an escape cut off at the end included;
// npos when there is none.
std::size_t cut_spelling_start(std::string_view text, const std::vector<std::string>& secrets, bool blank);

}  // namespace kavrel::redact::detail
