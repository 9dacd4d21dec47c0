#pragma once

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace kavrel::core {

// What a field's length limit counts: characters, or bytes of UTF-8.
enum class LengthUnit { Characters, Bytes };

// How one user text field is cleaned.
struct FieldRule {
    std::size_t limit = 0;
    LengthUnit unit = LengthUnit::Characters;
    bool trim = true;         // Unicode white space at both ends removed first
    bool multi_line = false;  // tab, line feed and carriage return allowed
};

// The cleaner of every optional user text field. Absent, or empty (after the trim), gives none. A control
// character (U+0000 to U+001F, U+007F to U+009F) gives "{label} có ký tự không hợp lệ"; then a text over the
// limit gives "{label} dài quá {limit} ký tự", or "{label} dài quá {limit} byte" for a limit in bytes.
std::expected<std::optional<std::string>, std::string> clean_text_field(
    const std::optional<std::string>& text, std::string_view label, const FieldRule& rule);

// A name, group or note: trimmed, its limit in characters.
inline std::expected<std::optional<std::string>, std::string> clean_optional_text(
    const std::optional<std::string>& text, std::size_t limit, std::string_view label, bool multi_line) {
    return clean_text_field(text, label, FieldRule{limit, LengthUnit::Characters, true, multi_line});
}

inline constexpr std::string_view kBadChar = "{} có ký tự không hợp lệ";
inline constexpr std::string_view kTooManyChars = "{} dài quá {} ký tự";
inline constexpr std::string_view kTooManyBytes = "{} dài quá {} byte";

}  // namespace kavrel::core
