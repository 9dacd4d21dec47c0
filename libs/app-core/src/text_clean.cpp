/*
 * Checks one optional text field against its rule. Missing or empty text gives an empty optional,
 * a forbidden control character or too great a length gives a message with the field's label, and
 * other text comes back as a copy.
 */
#include "kavrel/core/text_clean.hpp"

#include <fmt/format.h>

#include "kavrel/text/control.hpp"
#include "kavrel/text/trim.hpp"
#include "kavrel/text/utf8.hpp"

namespace kavrel::core {

std::expected<std::optional<std::string>, std::string> clean_text_field(
    const std::optional<std::string>& text, std::string_view label, const FieldRule& rule) {
    if (!text) return std::optional<std::string>{};
    std::string_view t = rule.trim ? text::trim(*text) : std::string_view(*text);
    if (t.empty()) return std::optional<std::string>{};
    std::size_t chars = 0;
    for (std::size_t i = 0; i < t.size(); ++chars) {
        char32_t c = text::next_char(t, i);
        bool allowed = rule.multi_line && (c == U'\t' || c == U'\n' || c == U'\r');
        if (text::is_control(c) && !allowed)
            return std::unexpected(fmt::format(fmt::runtime(kBadChar), label));
    }
    bool bytes = rule.unit == LengthUnit::Bytes;
    // The loop counted decoded characters while size() counts bytes: "é" as U+00E9 is 1 by the
    // first and 2 by the second. A text exactly at the limit passes.
    if ((bytes ? t.size() : chars) > rule.limit)
        return std::unexpected(
            fmt::format(fmt::runtime(bytes ? kTooManyBytes : kTooManyChars), label, rule.limit));
    return std::optional<std::string>{std::string(t)};
}

}  // namespace kavrel::core
