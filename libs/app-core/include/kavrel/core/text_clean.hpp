#pragma once

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace kavrel::core {

// Trims an optional user text (Unicode white space), refuses control characters (tab, line feed and carriage
// return are allowed in multi-line mode) and texts longer than limit characters. Blank gives none. The
// failure text starts with the label.
std::expected<std::optional<std::string>, std::string> clean_optional_text(
    const std::optional<std::string>& text, std::size_t limit, std::string_view label, bool multi_line);

// The first n characters (Unicode scalar values) of the text, never splitting one.
std::string take_chars(std::string_view text, std::size_t n);

// An optional user text trimmed of Unicode white space and cut to n characters (no second trim after the
// cut); blank gives none.
std::optional<std::string> trim_to_chars(const std::optional<std::string>& text, std::size_t n);

// The number of characters (Unicode scalar values) of a text.
std::size_t char_count(std::string_view text);

}  // namespace kavrel::core
