#include "kavrel/core/text_clean.hpp"

#include <fmt/format.h>

#include "kavrel/text/control.hpp"
#include "kavrel/text/trim.hpp"
#include "kavrel/text/utf8.hpp"

namespace kavrel::core {

std::expected<std::optional<std::string>, std::string> clean_optional_text(
    const std::optional<std::string>& text, std::size_t limit, std::string_view label, bool multi_line) {
    if (!text) return std::optional<std::string>{};
    std::string_view t = text::trim(*text);
    if (t.empty()) return std::optional<std::string>{};
    std::size_t count = 0;
    for (std::size_t i = 0; i < t.size();) {
        char32_t c = text::next_char(t, i);
        bool control = text::is_control(c);
        bool allowed = multi_line && (c == U'\t' || c == U'\n' || c == U'\r');
        if (control && !allowed) return std::unexpected(fmt::format("{} có ký tự không hợp lệ", label));
        ++count;
    }
    if (count > limit) return std::unexpected(fmt::format("{} dài quá {} ký tự", label, limit));
    return std::optional<std::string>{std::string(t)};
}

}  // namespace kavrel::core
