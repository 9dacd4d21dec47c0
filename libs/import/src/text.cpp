#include "kavrel/import/text.hpp"

#include <algorithm>

#include "kavrel/text/base64.hpp"
#include "kavrel/text/trim.hpp"
#include "kavrel/text/utf8.hpp"
#include "kavrel/url/url.hpp"

namespace kavrel::import {

// Loops, so two marks in a row are both removed.
std::string_view strip_bom(std::string_view s) {
    while (s.starts_with("\xEF\xBB\xBF")) s.remove_prefix(3);
    return s;
}

bool ascii_digits(std::string_view s) {
    if (s.empty()) return false;
    for (char c : s)
        if (c < '0' || c > '9') return false;
    return true;
}

std::string percent_decode(std::string_view s) {
    return lossy_utf8(url::percent_decode(s));
}

std::expected<std::string, ImportLineError> decode_base64(std::string_view text) {
    auto bytes = text::decode_base64_lenient(text);
    if (!bytes) return std::unexpected(bad_base64());
    return std::move(*bytes);
}

std::optional<std::string_view> LineReader::next() {
    if (start_ >= text_.size()) return std::nullopt;
    auto nl = text_.find('\n', start_);
    std::size_t end = nl == std::string_view::npos ? text_.size() : nl;
    std::string_view line = text_.substr(start_, end - start_);
    // A carriage return counts as part of the line ending only in front of a newline; one at the
    // very end of the text stays in the line.
    if (nl != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    // Stepping past the newline means that "a\n" gives one line, without an empty second one.
    start_ = nl == std::string_view::npos ? text_.size() : nl + 1;
    return line;
}

std::vector<std::string_view> split_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    LineReader reader(text);
    while (auto line = reader.next()) lines.push_back(*line);
    return lines;
}

std::string_view LineFinder::line(std::uint64_t n) {
    n = std::max<std::uint64_t>(n, 1);
    // Rising requests read on from the line last reached; a lower number starts again from the
    // top.
    if (n < number_) {
        reader_ = LineReader(text_);
        number_ = 0;
    }
    while (number_ < n) {
        auto next = reader_.next();
        if (!next) return {};
        current_ = *next;
        ++number_;
    }
    return current_;
}

std::string_view nth_line(std::string_view text, std::uint64_t n) {
    LineReader reader(text);
    for (std::uint64_t index = 1; auto line = reader.next(); ++index)
        if (index >= n) return *line;
    return {};
}

}  // namespace kavrel::import
