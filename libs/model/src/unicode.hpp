#pragma once

// The few Unicode services the rule values need, over UTF-8 text, backed by ICU.

#include <optional>
#include <string>
#include <string_view>

namespace kavrel::model::unicode {

// The characters of a UTF-8 text, or nullopt when it is not valid UTF-8.
std::optional<std::u32string> decode(std::string_view s);

bool is_white_space(char32_t c);
// Alphabetic, or a number of the categories Nd, Nl or No.
bool is_alphanumeric(char32_t c);
// Removes characters with the White_Space property from both ends (a text that is not valid UTF-8 is returned
// unchanged).
std::string_view trim_white_space(std::string_view s);
// Full lower-case mapping, independent of the process's locale.
std::optional<std::string> to_lower(std::string_view s);
// UTS #46 domain-to-ASCII as browsers do it: non-transitional, CheckBidi and CheckJoiners on, no STD3 rules,
// no DNS length check, no hyphen check.
std::optional<std::string> domain_to_ascii(std::string_view s);

}  // namespace kavrel::model::unicode
