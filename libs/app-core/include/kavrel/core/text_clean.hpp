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

// The text trimmed of Unicode white space and cut to its first n characters (not trimmed again); none for an
// absent text or one that is empty after trimming.
std::optional<std::string> trim_to_chars(const std::optional<std::string>& text, std::size_t n);

}  // namespace kavrel::core
