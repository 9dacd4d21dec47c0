#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

// A secret as other programs spell it. The engine is a Go program: it writes a password percent-encoded
// with either letter case, with "+" for a space or with user info's own set of characters left as they are,
// and JSON-escaped with "\u003c", "\u00e9" or "\/". Rather than list every spelling of every secret, the
// text is read with its escapes undone and the secrets are looked for in that.
namespace kavrel::redact::detail {

// The text with "%hh" (either case) and the backslash escapes of JSON and Go's quoted strings undone, and
// with plus_is_space "+" read as a space. Each byte read knows the bytes of the text it was read from.
struct Unescaped {
    std::string text;
    std::vector<std::size_t> begin, end;  // of each byte of text, in the source
    // Where an escape that the source's end cut off begins (its bytes are not read), or npos.
    std::size_t partial = std::string::npos;
};
Unescaped unescape(std::string_view source, bool plus_is_space);

// Every occurrence of a secret in the text's unescaped readings replaced by "***", with the escapes that
// spell it.
std::string mask_spellings(std::string text, const std::vector<std::string>& secrets);

// Where, in the text, the longest end that spells the start of a secret begins, an escape cut off at the
// end included; npos when there is none.
std::size_t cut_spelling_start(std::string_view text, const std::vector<std::string>& secrets);

}  // namespace kavrel::redact::detail
