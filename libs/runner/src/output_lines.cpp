/*
 * Keeps an engine's recent output as a bounded ring of lines, and holds the bytes of a line until
 * it can be masked and cut. HeldText stores only the start of a long text and notes that the rest
 * was dropped; taking the text empties it for the next one. LineBuffer locks around each access to
 * the ring and numbers the lines, so that a line already stored can still be masked later.
 */
#include "kavrel/runner/output_lines.hpp"

#include <algorithm>

#include "kavrel/redact/redact.hpp"
#include "kavrel/text/chars.hpp"
#include "kavrel/text/utf8.hpp"

namespace kavrel::runner {

LineBuffer::LineBuffer() : ring_(kKeptLines) {}

std::size_t LineBuffer::push(std::string line) {
    auto held = mu_.lock();
    // In a full ring this is the oldest line's slot, so the new line replaces it and start_ moves
    // on.
    std::size_t at = (start_ + count_) % kKeptLines;
    ring_[at] = std::move(line);
    if (count_ < kKeptLines) {
        ++count_;
    } else {
        start_ = (start_ + 1) % kKeptLines;
    }
    return pushed_++;
}

void LineBuffer::mask_end(std::size_t number, std::size_t bytes) {
    auto held = mu_.lock();
    // Skips numbers not yet given out or already overwritten. With 300 slots and 301 pushes,
    // number 0 is gone, while number 1 is 300 from the end and maps to slot (1 + 300 - 300) % 300
    // = 1.
    if (number >= pushed_ || pushed_ - number > count_) return;
    redact::mask_end(ring_[(start_ + count_ - (pushed_ - number)) % kKeptLines], bytes);
}

std::vector<std::string> LineBuffer::lines() const {
    auto held = mu_.lock();
    std::vector<std::string> out;
    out.reserve(count_);
    for (std::size_t i = 0; i < count_; ++i) out.push_back(ring_[(start_ + i) % kKeptLines]);
    return out;
}

std::string LineBuffer::tail(std::size_t n) const {
    auto all = lines();
    std::size_t from = all.size() > n ? all.size() - n : 0;
    std::string out;
    for (std::size_t i = from; i < all.size(); ++i) {
        if (i > from) out += " | ";
        out += all[i];
    }
    return out;
}

void HeldText::append(std::string_view part) {
    std::size_t room = kHeldBytes > held_.size() ? kHeldBytes - held_.size() : 0;
    if (part.size() > room) {
        dropped_ = true;
        part = part.substr(0, room);
    }
    held_.append(part);
}

std::string_view HeldText::raw(bool ended_line) const {
    std::string_view raw = held_;
    // After a drop the last held byte is not the line's end, so a '\r' there is content and stays.
    if (ended_line && !dropped_ && !raw.empty() && raw.back() == '\r') raw.remove_suffix(1);
    return raw;
}

std::string HeldText::cut(std::string text, std::size_t chars) {
    text.resize(text::take_chars(text, std::min(chars, kLongestLine)).size());
    held_.clear();
    dropped_ = false;
    return text;
}

std::string HeldText::take(const redact::SecretMatcher& secrets, std::size_t chars, bool ended_line) {
    auto raw = this->raw(ended_line);
    // Masked whole, then cut. A text whose rest was dropped unread may end in the first part of a secret.
    return cut(dropped_ ? secrets.mask_head(text::lossy_utf8(text::take_bytes(raw, kKeptBytes)))
                        : secrets.mask(text::lossy_utf8(raw)),
               chars);
}

std::string HeldText::take_line(const redact::SecretMatcher& secrets, redact::LineJoin& join,
                                bool ended_line) {
    if (dropped_) {
        // The end of this line was not read, so the next line has nothing to go on from.
        join = {};
        return take(secrets);
    }
    auto masked = secrets.mask_line(text::lossy_utf8(raw(ended_line)), join);
    auto shown = cut(masked, kLongestLine);
    // The end the next line may go on from is not shown.
    if (shown.size() != masked.size()) join.end_not_shown();
    return shown;
}

}  // namespace kavrel::runner
