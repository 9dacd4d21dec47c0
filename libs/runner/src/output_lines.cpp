#include "kavrel/runner/output_lines.hpp"

namespace kavrel::runner {

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Length of the well-formed sequence at the start of s (Unicode table 3-7), or the length of its maximal
// ill-formed subpart as a negative number.
int sequence_length(std::string_view s) {
    auto b = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
    unsigned char c = b(0);
    if (c < 0x80) return 1;
    int need;
    unsigned char lo = 0x80, hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) {
        need = 1;
    } else if (c == 0xE0) {
        need = 2, lo = 0xA0;
    } else if ((c >= 0xE1 && c <= 0xEC) || c == 0xEE || c == 0xEF) {
        need = 2;
    } else if (c == 0xED) {
        need = 2, hi = 0x9F;
    } else if (c == 0xF0) {
        need = 3, lo = 0x90;
    } else if (c >= 0xF1 && c <= 0xF3) {
        need = 3;
    } else if (c == 0xF4) {
        need = 3, hi = 0x8F;
    } else {
        return -1;
    }
    for (int i = 1; i <= need; ++i) {
        if (static_cast<size_t>(i) >= s.size()) return -i;
        unsigned char x = b(i);
        bool ok = i == 1 ? (x >= lo && x <= hi) : (x >= 0x80 && x <= 0xBF);
        if (!ok) return -i;
    }
    return need + 1;
}

}  // namespace

std::string decode_lossy(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    while (!bytes.empty()) {
        int n = sequence_length(bytes);
        if (n > 0) {
            out.append(bytes.substr(0, static_cast<size_t>(n)));
            bytes.remove_prefix(static_cast<size_t>(n));
        } else {
            out.append(kReplacement);
            bytes.remove_prefix(static_cast<size_t>(-n));
        }
    }
    return out;
}

std::string_view first_scalars(std::string_view text, std::size_t n) {
    std::size_t i = 0;
    for (std::size_t count = 0; i < text.size() && count < n; ++count) {
        ++i;
        while (i < text.size() && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) ++i;
    }
    return text.substr(0, i);
}

LineBuffer::LineBuffer() : ring_(kKeptLines) {}

void LineBuffer::push(std::string line) {
    std::lock_guard lock(mu_);
    std::size_t at = (start_ + count_) % kKeptLines;
    ring_[at] = std::move(line);
    if (count_ < kKeptLines) {
        ++count_;
    } else {
        start_ = (start_ + 1) % kKeptLines;
    }
}

std::vector<std::string> LineBuffer::lines() const {
    std::lock_guard lock(mu_);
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

void LineSplitter::append(std::string_view part) {
    std::size_t room = kKeptBytes > partial_.size() ? kKeptBytes - partial_.size() : 0;
    if (part.size() > room) {
        dropped_ = true;
        part = part.substr(0, room);
    }
    partial_.append(part);
}

std::string LineSplitter::take_line(bool ended) {
    std::string_view raw = partial_;
    if (ended && !dropped_ && !raw.empty() && raw.back() == '\r') raw.remove_suffix(1);
    std::string text = decode_lossy(raw);
    text.resize(first_scalars(text, kLongestLine).size());
    partial_.clear();
    dropped_ = false;
    return text;
}

}  // namespace kavrel::runner
