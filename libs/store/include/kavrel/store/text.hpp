#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kavrel::store {

// The text without leading and trailing Unicode white space. Invalid UTF-8 is never white space.
std::string_view trim(std::string_view text);

// The trimmed text, or nothing when the text is absent or trims to nothing.
std::optional<std::string> trimmed_or_none(const std::optional<std::string>& text);

// Decodes one UTF-8 scalar at text[i], advancing i; an invalid sequence gives U+FFFD and advances one byte.
char32_t next_char(std::string_view text, std::size_t& i);

// Strict UTF-8 check (no overlongs, no surrogates, nothing above U+10FFFF).
bool is_utf8(std::string_view text);

}  // namespace kavrel::store
