#pragma once

// The few Unicode services the rule values need, over UTF-8 text, backed by ICU.

#include <optional>
#include <string>
#include <string_view>

namespace kavrel::model::unicode {

// The characters of a UTF-8 text, or nullopt when it is not valid UTF-8.
std::optional<std::u32string> decode(std::string_view s);

// Alphabetic, or a number of the categories Nd, Nl or No.
bool is_alphanumeric(char32_t c);
// Full lower-case mapping, independent of the process's locale.
std::optional<std::string> to_lower(std::string_view s);

}  // namespace kavrel::model::unicode
