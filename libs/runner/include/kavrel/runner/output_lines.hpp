#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "kavrel/redact/redact.hpp"
#include "kavrel/sync/mutex.hpp"

namespace kavrel::runner {

inline constexpr std::size_t kKeptLines = 300;
inline constexpr std::size_t kLongestLine = 2000;  // Unicode scalar values

// The secrets of the proxies an engine runs (as the redaction library lists them). The engine may print
// them; its output is masked before it is cut to its kept length, so that no secret is cut in two and its
// first part left in clear.
using Secrets = std::vector<std::string>;

// The recent lines of a child's output, shared by its two collectors and its holder. Room for all lines is
// made once; the lock is held only to add one line or to copy them all.
class LineBuffer {
  public:
    LineBuffer();
    // Adds a line at the end, dropping the oldest when full; returns its number (0 for the first).
    std::size_t push(std::string line);
    // The line of that number, if still kept, with the first part of a short secret its last `bytes` bytes
    // hold masked (the next line of its stream ended the secret).
    void mask_end(std::size_t number, std::size_t bytes);
    // Every kept line, oldest first.
    std::vector<std::string> lines() const;
    // The last n lines (all when fewer), oldest first, joined with " | ".
    std::string tail(std::size_t n) const;

  private:
    mutable sync::Mutex mu_;
    std::vector<std::string> ring_ KAVREL_GUARDED_BY(mu_);
    std::size_t start_ KAVREL_GUARDED_BY(mu_) = 0;
    std::size_t count_ KAVREL_GUARDED_BY(mu_) = 0;
    std::size_t pushed_ KAVREL_GUARDED_BY(mu_) = 0;
};

// The start of a text that arrives in parts, as many bytes as kLongestLine characters take: the rest is
// dropped as it arrives, so a text without end never grows the memory. What is held is decoded lossily,
// masked whole (as the head of a longer text when some was dropped, whose end may start a secret) and then
// cut to its characters.
class HeldText {
  public:
    void append(std::string_view part);
    // Nothing held and nothing dropped.
    bool empty() const { return held_.empty() && !dropped_; }
    // The text masked and cut to at most chars (up to kLongestLine) characters; it is then held no more.
    // ended_line: the text is a line that ended with "\n", so a "\r" at its end belongs to the line end.
    std::string take(const redact::SecretMatcher& secrets, std::size_t chars = kLongestLine,
                     bool ended_line = false);
    // As take for a line of an output read line by line (ended_line: it ended with "\n"): the line is read
    // after the end of the lines before it, so that a spelling split across lines is masked in this one
    // too. A line whose end was dropped unread ends nothing the next line could go on from.
    std::string take_line(const redact::SecretMatcher& secrets, redact::LineJoin& join, bool ended_line);

  private:
    std::string_view raw(bool ended_line) const;
    std::string cut(std::string text, std::size_t chars);

    // Enough bytes for kLongestLine scalars of up to 4 bytes, plus a "\r" that may end the line.
    static constexpr std::size_t kKeptBytes = kLongestLine * 4 + 1;
    // A longer text keeps the rest of the character its cut may split, to cut it at a character's end.
    static constexpr std::size_t kHeldBytes = kKeptBytes + 3;

    std::string held_;
    bool dropped_ = false;
};

// Cuts a byte stream into lines: a line ends at "\n", a "\r" just before it is dropped, the last line counts
// without "\n". Each line is held as a HeldText: decoded lossily, its secrets masked, and cut to kLongestLine
// scalars, the bytes past what that needs dropped as they arrive. The secrets are prepared for masking once
// per engine run, not once a line: an engine may print a line for each of many failed connections.
class LineSplitter {
  public:
    explicit LineSplitter(const Secrets& secrets = {})
        : LineSplitter(std::make_shared<const redact::SecretMatcher>(secrets)) {}
    // Secrets prepared once for several splitters (an engine's two output streams).
    explicit LineSplitter(std::shared_ptr<const redact::SecretMatcher> secrets)
        : secrets_(std::move(secrets)) {}
    // Feeds bytes; calls emit(std::string) for each complete line. Where a line ends a short secret that
    // lines before it began or went on in, mask_end(back, bytes) is called first for each of those lines: the
    // last bytes of the line emitted `back` lines before (1: the one just before) are part of that secret
    // (redact::mask_end masks them).
    template <class Emit, class MaskEnd>
    void feed(std::string_view bytes, Emit&& emit, MaskEnd&& mask_end) {
        while (!bytes.empty()) {
            std::size_t nl = bytes.find('\n');
            line_.append(bytes.substr(0, nl));
            if (nl == std::string_view::npos) return;
            send(line_.take_line(*secrets_, join_, true), emit, mask_end);
            bytes.remove_prefix(nl + 1);
        }
    }
    template <class Emit>
    void feed(std::string_view bytes, Emit&& emit) {
        feed(bytes, emit, [](std::size_t, std::size_t) {});
    }
    // At the end of the stream: the unfinished last line, if any.
    template <class Emit, class MaskEnd>
    void finish(Emit&& emit, MaskEnd&& mask_end) {
        if (!line_.empty()) send(line_.take_line(*secrets_, join_, false), emit, mask_end);
    }
    template <class Emit>
    void finish(Emit&& emit) {
        finish(emit, [](std::size_t, std::size_t) {});
    }

  private:
    template <class Emit, class MaskEnd>
    void send(std::string line, Emit& emit, MaskEnd& mask_end) {
        for (auto [back, bytes] : join_.previous_parts) mask_end(back, bytes);
        emit(std::move(line));
    }

    std::shared_ptr<const redact::SecretMatcher> secrets_;
    HeldText line_;
    redact::LineJoin join_;
};

}  // namespace kavrel::runner
