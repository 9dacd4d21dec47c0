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

}  // namespace kavrel::core
