#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// The one matcher every masking of a proxy's secrets goes through: built once from the secrets (once per
// engine run), then used for every text and every line of the engine's output.
namespace kavrel::redact {

// Runs of at least this many bytes of a long secret's spelling are masked wherever they show: a part of a
// secret the engine cut, or split across lines, is a part of the secret still.
inline constexpr std::size_t kWindow = 8;

namespace detail {

// A byte as a reading of a text read it, with where in the text it was read from (a span the whole
// character or escape takes) and the line it is on.
struct ReadByte {
    char c = 0;
    std::size_t begin = 0, end = 0, line = 0;
};

// What one reading of a text (as written, escapes undone, "+" as a space too) keeps as it goes: the last
// kWindow bytes that are not blank (case folded), for the table of runs, and the last bytes as read, for
// the short spellings. Kept from line to line, so a line is read once.
struct ReadState {
    std::uint64_t run = 0;
    std::size_t runs = 0;
    std::size_t run_begin[kWindow] = {};
    std::size_t run_until = 0;  // where the last run found ends: runs are found in order
    // The same for the bytes as read (ASCII letters lower-cased only): where a text is no UTF-8, its bytes
    // may fold as other characters than the secret's do.
    std::uint64_t raw_run = 0;
    std::size_t raw_runs = 0;
    std::size_t raw_begin[kWindow] = {};
    std::vector<ReadByte> ring;
    std::size_t read = 0;
};

}  // namespace detail

// What is kept of an output read line by line, for the next line: each reading's state at the end of the
// lines before. A spelling split across the lines is found in the lines read as one.
struct LineJoin {
    std::size_t at = 0;    // where the next line starts, each line counted with its break
    std::size_t line = 0;  // lines read
    detail::ReadState plain, escaped, plus;
    bool escaped_on = false, plus_on = false;       // those readings may differ from the plain one
    std::size_t escaped_since = 0, plus_since = 0;  // bytes not blank read since they last took an escape
    // The lines a short spelling may still go back to (as many as the longest one has bytes), by number:
    // where each starts, how many bytes at its end were left unmasked, and how many of those were masked
    // since.
    struct Kept {
        std::size_t start = 0, open = 0, taken = 0;
        std::size_t wanted = 0;  // bytes at its end that the line being read found a short secret in
    };
    std::vector<Kept> kept;
    // A line before the last one whose end (as shown so far) the last line found to hold the first part of a
    // short secret: `back` lines before it (1 for the line just before), its last `bytes` bytes to become one
    // mask. Whoever keeps those lines puts it in their place (mask_end).
    struct EndPart {
        std::size_t back = 0, bytes = 0;
        bool operator==(const EndPart&) const = default;
    };
    std::vector<EndPart> previous_parts;

    // The end of the last line is not shown (it was cut off): no later line masks a part of it.
    void end_not_shown();
};

// The secrets' spellings, made ready to look for in any number of texts. A secret of kWordFloor characters
// or more is long: every run of kWindow bytes of each of its spellings (as written, its hex, its bytes as a
// list, its Base32, its Base64 in either alphabet at each offset into a group of three, a UUID or hex key
// without its dashes), blanks left out and case folded by whole characters, goes to one table, and a text
// is read for them the same way. A shorter secret is short: its spellings (as written, and the byte forms
// of two bytes or more, and from three characters its Base64 and Base32) are looked for whole, in their own
// letter case, only where they stand as a token of their own (stands_alone). A text is read once as
// written and once more with its escapes undone ("%hh", JSON's and Go's backslash escapes, "+" for a space
// where a secret has one): a run or short spelling found is masked, with the blanks inside it, and never
// part of a character. Preparing costs time and memory in proportion to the secrets' bytes; reading a text,
// in proportion to the text, however it is cut into lines.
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
    struct Reading;
    bool has_window(std::uint64_t window) const;
    void add_window(std::uint64_t window);
    void add_long(std::string_view spelling);
    void add_short(std::string spelling, bool alone = true);
    std::string masked(std::string_view text, LineJoin& join) const;
    std::size_t short_cut_start(std::string_view text) const;

    bool none_ = true;
    bool blank_ = false;  // a secret holds a space, which a "+" may spell
    // Open addressing on the runs; 0 stands for an empty slot, the run of eight zero bytes for itself.
    std::vector<std::uint64_t> slots_;
    bool zero_window_ = false;
    std::size_t window_count_ = 0;
    struct ShortForm {
        std::string bytes;  // as spelled
        bool alone = true;  // only as a token of its own
        bool operator==(const ShortForm&) const = default;
    };
    std::vector<ShortForm> short_forms_;
    // The short forms of one byte, and the others by their last two bytes: those of bucket b are
    // by_end_forms_[by_end_[b], by_end_[b + 1]).
    std::vector<std::uint32_t> one_byte_forms_, by_end_, by_end_forms_;
    std::size_t longest_short_ = 0;
    std::size_t ring_size_ = 0;  // bytes a reading keeps for the short forms
    // The secrets of kWordFloor characters or more, whose start a cut text may end in.
    std::vector<std::string> cut_;
};

// A line as mask_line gave it, whose last `bytes` bytes a later line showed to be part of a short secret
// (LineJoin::previous_parts): those bytes become one mask, joined to a mask just before them.
void mask_end(std::string& shown, std::size_t bytes);

}  // namespace kavrel::redact
