#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kavrel/import/error.hpp"
#include "kavrel/text/ascii.hpp"
#include "kavrel/text/chars.hpp"
#include "kavrel/text/trim.hpp"
#include "kavrel/text/utf8.hpp"

// The text rules shared by every import parser: Unicode white space, characters as scalar values,
// percent-decoding, the lenient Base64 and line splitting. White space, characters, the character cut (more
// than n characters: the first n - 1 and "…") and ASCII letter case are those of the shared text library.
namespace kavrel::import {

using text::ascii_lower;
using text::char_count;
using text::cut_chars;
using text::decode_utf8_lossy;
using text::has_white_space;
using text::iequals;
using text::lossy_utf8;
using text::trim;
using text::trim_end;
using text::trim_start;
using text::valid_utf8;

// Removes every leading U+FEFF.
std::string_view strip_bom(std::string_view s);

bool ascii_digits(std::string_view s);

// "%XX" to bytes, everything else unchanged, then invalid UTF-8 replaced by U+FFFD.
std::string percent_decode(std::string_view s);

// White space dropped anywhere, "-" and "_" read as "+" and "/", trailing "=" dropped; the bits of the last
// character that do not fill a byte are ignored.
std::expected<std::string, ImportLineError> decode_base64(std::string_view text);

// A text's lines one at a time, without storing them: at each "\n", a "\r" before it removed; no empty last
// line after a final "\n".
class LineReader {
  public:
    explicit LineReader(std::string_view text) : text_(text) {}
    // The next line, or nullopt after the last.
    std::optional<std::string_view> next();

  private:
    std::string_view text_;
    std::size_t start_ = 0;
};

// The lines of a text by number, as LineReader gives them, read on from the last one asked for (from the
// start for an earlier one): numbers asked for in rising order cost one pass in all, and no line is stored.
class LineFinder {
  public:
    explicit LineFinder(std::string_view text) : text_(text), reader_(text) {}
    // The n-th line (1-based; n below 2 gives the first), empty when there is none.
    std::string_view line(std::uint64_t n);

  private:
    std::string_view text_;
    LineReader reader_;
    std::uint64_t number_ = 0;  // of current_; 0 before the first
    std::string_view current_;
};

// Every line, as LineReader gives them.
std::vector<std::string_view> split_lines(std::string_view text);
// The n-th line (1-based; n below 2 gives the first), empty when there is none.
std::string_view nth_line(std::string_view text, std::uint64_t n);

}  // namespace kavrel::import
