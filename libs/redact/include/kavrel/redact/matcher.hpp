#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// The one matcher every masking of a proxy's secrets goes through: built once from the secrets (once per
// engine run), then used for every text and every line of the engine's output.
namespace kavrel::redact {

// Runs of at least this many bytes of a secret's spelling are masked wherever they show: a part of a secret
// the engine cut, or split across lines, is a part of the secret still.
inline constexpr std::size_t kWindow = 8;

// What is kept of an output read line by line, for the next line: the end of the lines before it, as read.
// A spelling split across the lines is found in the two read as one.
struct LineJoin {
    std::string tail;
};

// The secrets' spellings, made ready to look for in any number of texts. Every spelling of a secret of
// kWordFloor characters or more (as written, its hex, its Base64 in either alphabet at each offset into a
// group of three, a UUID or hex key without its dashes) gives each of its runs of kWindow bytes, blanks
// left out and ASCII letters lower-cased, to one table; a spelling shorter than kWindow bytes is kept whole.
// A text is read once as written and once more with its escapes undone ("%hh", JSON's and Go's backslash
// escapes, "+" for a space where a secret has one), blanks and line breaks skipped, letters lower-cased: a
// run found in the table is masked, and with it the blanks inside it, which is how a split spelling (hex
// with blanks between its bytes, Base64 over several lines) is found. A whole short spelling is masked
// wherever it shows, one of a secret of fewer than kWordFloor characters only where it stands alone.
// Preparing costs time and memory in proportion to the secrets' bytes; reading a text, in proportion to the
// text.
class SecretMatcher {
  public:
    explicit SecretMatcher(const std::vector<std::string>& secrets);

    // No secrets: texts stay as they are.
    bool empty() const { return none_; }

    // The text with every spelling of a secret replaced by "***": spellings that overlap are one mask, the
    // line breaks a spelling was split by stay.
    std::string mask(std::string_view text) const;

    // As mask, for the start of a longer text whose rest was dropped before it could be masked: the first
    // part of a secret the cut left at its end, as written or escaped, is masked too.
    std::string mask_head(std::string_view text) const;

    // As mask, for one line of an output read line by line: the line is read after the end of the lines
    // before it (join), and join is given this line's end in turn.
    std::string mask_line(std::string_view line, LineJoin& join) const;

    // How many runs the table holds: what preparing kept.
    std::size_t window_count() const { return window_count_; }

  private:
    struct ShortForm {
        std::string bytes;   // lower-cased
        bool alone = false;  // only where it stands alone
    };
    struct Reading;
    bool has_window(std::uint64_t window) const;
    void add_window(std::uint64_t window);
    void add_spelling(std::string_view spelling, bool is_long);
    std::string masked(std::string_view text, std::size_t from) const;

    bool none_ = true;
    bool blank_ = false;  // a secret holds a space, which a "+" may spell
    // Open addressing on the runs; 0 stands for an empty slot, the run of eight zero bytes for itself.
    std::vector<std::uint64_t> slots_;
    bool zero_window_ = false;
    std::size_t window_count_ = 0;
    std::vector<ShortForm> short_forms_;
    std::vector<std::vector<std::uint32_t>> by_last_byte_;  // short forms, by their last byte
    std::size_t longest_short_ = 0;
    // The secrets of kWordFloor characters or more, whose start a cut text may end in.
    std::vector<std::string> cut_;
};

}  // namespace kavrel::redact
