#include "kavrel/redact/matcher.hpp"

#include <algorithm>
#include <bit>
#include <cstring>

#include "kavrel/redact/mask.hpp"
#include "kavrel/text/ascii.hpp"
#include "kavrel/text/base64.hpp"
#include "kavrel/text/hex.hpp"
#include "masking.hpp"
#include "spellings.hpp"

namespace kavrel::redact {
namespace {

// What a run of bytes leaves out: a blank splits a spelling (hex with blanks between its bytes, Base64 over
// several lines) without changing it.
bool blank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// A run of kWindow bytes as one number, the first byte lowest, as a reading shifts it in.
std::uint64_t window_at(std::string_view s) {
    std::uint64_t w = 0;
    std::memcpy(&w, s.data(), kWindow);
    if constexpr (std::endian::native == std::endian::big) w = std::byteswap(w);
    return w;
}

// Every bit of the run mixed into every bit of the hash (SplitMix64's finalizer): a table's slot is read from
// the low bits, which a plain product takes from the run's first bytes alone.
std::uint64_t slot_hash(std::uint64_t w) {
    w = (w ^ (w >> 30)) * 0xBF58476D1CE4E5B9ull;
    w = (w ^ (w >> 27)) * 0x94D049BB133111EBull;
    return w ^ (w >> 31);
}

void add_new(std::vector<std::string>& out, std::string s) {
    if (std::ranges::find(out, s) == out.end()) out.push_back(std::move(s));
}

// The Base64 of a secret that stands `offset` bytes after the start of a group of three inside a longer
// text, in each variant: the characters that take bits from the bytes before it are cut, and with them, for
// where more bytes follow, the last one that takes bits from those.
void add_base64_at(std::vector<std::string>& out, std::string_view secret, std::size_t offset) {
    const std::size_t first = (8 * offset + 5) / 6, inner_end = 8 * (offset + secret.size()) / 6;
    for (auto form : kBase64Forms) {
        auto encoded = text::encode_base64(std::string(offset, '\0') + std::string(secret), form);
        add_new(out, encoded.substr(first));  // the text ends with the secret
        add_new(out, encoded.substr(first, inner_end - first));
    }
}

// The spellings of one secret the engine's texts may hold besides its escapes: as written, its text in hex,
// and for one that is not short its Base64 (whole, after a lone ":" as in Basic credentials with no user, and
// inside a longer Base64 text at each offset) and, for a UUID or a key in hex, the same without dashes.
std::vector<std::string> spellings_of(const std::string& secret) {
    std::vector<std::string> out = {secret, text::to_hex(secret)};
    if (is_short(secret)) return out;
    for (auto form : kBase64Forms) add_new(out, text::encode_base64(":" + secret, form));
    for (std::size_t offset = 0; offset < 3; ++offset) add_base64_at(out, secret, offset);
    bool hex = std::ranges::all_of(secret, [](char c) { return c == '-' || text::hex_digit_value(c) >= 0; });
    if (hex && secret.find('-') != std::string::npos) {
        std::string bare = secret;
        std::erase(bare, '-');
        add_new(out, std::move(bare));
    }
    return out;
}

// Which bytes of a text the masks take: covered[i] when one takes byte i, joined[i] when one takes bytes
// i - 1 and i both. Masks that overlap are one, masks that only touch stay two; a line break a run was
// split by is not taken.
struct Marks {
    std::vector<bool> covered, joined;
    bool any = false;
    explicit Marks(std::size_t n) : covered(n), joined(n) {}
};

}  // namespace

// One reading of a text, byte by byte as read (escapes undone or not), each byte with the bytes of the text
// it was read from. Keeps the last kWindow bytes that are not blank, for the table of runs, and the last few
// bytes as read, for the short spellings.
struct SecretMatcher::Reading {
    struct Byte {
        char c;
        std::size_t begin, end;
    };

    const SecretMatcher& m;
    std::string_view text;
    Marks& marks;
    std::uint64_t run = 0;
    std::size_t runs = 0;
    std::size_t run_begin[kWindow] = {};
    std::size_t run_until = 0;  // where the last run found ends: runs are found in order
    std::vector<Byte> ring;
    std::size_t read = 0;

    Reading(const SecretMatcher& matcher, std::string_view t, Marks& k) : m(matcher), text(t), marks(k) {
        if (!m.short_forms_.empty()) ring.resize(std::bit_ceil(m.longest_short_ + 2));
    }

    // breaks: line breaks inside the bytes are the text's own, skipped by the reading, and stay.
    void mark(std::size_t begin, std::size_t end, std::size_t from, bool breaks) {
        for (std::size_t i = from; i < end; ++i) {
            if (breaks && (text[i] == '\n' || text[i] == '\r')) continue;
            marks.covered[i] = true;
            if (i > begin) marks.joined[i] = true;
            marks.any = true;
        }
    }

    const Byte& at(std::size_t i) const { return ring[i & (ring.size() - 1)]; }

    // The short spellings that end with the byte read last, next being the byte after it (none at the end).
    void shorts_ending(const char* next) {
        if (read == 0) return;
        const Byte& last = at(read - 1);
        for (auto k : m.by_last_byte_[static_cast<unsigned char>(last.c)]) {
            const auto& form = m.short_forms_[k];
            const std::size_t n = form.bytes.size();
            if (n > read) continue;
            const std::size_t start = read - n;
            bool same = true;
            for (std::size_t i = 0; i < n && same; ++i) same = at(start + i).c == form.bytes[i];
            if (!same) continue;
            if (form.alone) {
                bool left = start == 0 || !word_char(at(start).c) || !word_char(at(start - 1).c);
                bool right = !next || !word_char(last.c) || !word_char(*next);
                if (!left || !right) continue;
            }
            mark(at(start).begin, last.end, at(start).begin, false);
        }
    }

    void byte(char raw, std::size_t begin, std::size_t end) {
        const char c = text::ascii_lower(raw);
        if (!ring.empty()) {
            shorts_ending(&c);
            ring[read & (ring.size() - 1)] = {c, begin, end};
        }
        ++read;
        if (blank(c)) return;
        run = (run >> 8) | (static_cast<std::uint64_t>(static_cast<unsigned char>(c)) << 56);
        run_begin[runs % kWindow] = begin;
        if (++runs < kWindow || !m.has_window(run)) return;
        const std::size_t first = run_begin[runs % kWindow];
        mark(first, end, std::max(first, run_until), true);
        run_until = std::max(run_until, end);
    }

    void finish() {
        if (!ring.empty()) shorts_ending(nullptr);
    }
};

SecretMatcher::SecretMatcher(const std::vector<std::string>& secrets) {
    std::size_t bytes = 0;
    for (const auto& s : secrets) bytes += s.size();
    // Room for most of the runs of a secret's spellings at the first try; the table grows past that.
    slots_.resize(std::bit_ceil(std::max<std::size_t>(64, bytes * 2)));
    for (const auto& secret : secrets) {
        if (secret.empty()) continue;
        none_ = false;
        blank_ = blank_ || secret.find(' ') != std::string::npos;
        const bool is_long = !is_short(secret);
        if (is_long) cut_.push_back(secret);
        for (const auto& spelling : spellings_of(secret)) add_spelling(spelling, is_long);
    }
    if (short_forms_.empty()) return;
    by_last_byte_.resize(256);
    for (std::uint32_t k = 0; k < short_forms_.size(); ++k)
        by_last_byte_[static_cast<unsigned char>(short_forms_[k].bytes.back())].push_back(k);
}

void SecretMatcher::add_spelling(std::string_view spelling, bool is_long) {
    std::string lowered = text::ascii_lower(spelling);
    // A spelling the mask itself spells ("*", "**") would be found again in each mask put in its place.
    if (lowered.find_first_not_of(kMask[0]) == std::string::npos) return;
    std::string compact = lowered;
    std::erase_if(compact, blank);
    if (is_long && compact.size() >= kWindow) {
        for (std::size_t i = 0; i + kWindow <= compact.size(); ++i)
            add_window(window_at(std::string_view(compact).substr(i)));
        return;
    }
    if (std::ranges::any_of(short_forms_, [&](const ShortForm& f) { return f.bytes == lowered; })) return;
    longest_short_ = std::max(longest_short_, lowered.size());
    short_forms_.push_back({std::move(lowered), !is_long});
}

bool SecretMatcher::has_window(std::uint64_t w) const {
    if (w == 0) return zero_window_;
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t i = slot_hash(w) & mask;; i = (i + 1) & mask) {
        if (slots_[i] == w) return true;
        if (slots_[i] == 0) return false;
    }
}

void SecretMatcher::add_window(std::uint64_t w) {
    if (w == 0) {
        zero_window_ = true;
        return;
    }
    if ((window_count_ + 1) * 2 > slots_.size()) {
        std::vector<std::uint64_t> old(slots_.size() * 2);
        old.swap(slots_);
        window_count_ = 0;
        for (auto kept : old)
            if (kept != 0) add_window(kept);
    }
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t i = slot_hash(w) & mask;; i = (i + 1) & mask) {
        if (slots_[i] == w) return;
        if (slots_[i] == 0) {
            slots_[i] = w;
            ++window_count_;
            return;
        }
    }
}

std::string SecretMatcher::masked(std::string_view text, std::size_t from) const {
    if (none_) return std::string(text.substr(from));
    Marks marks(text.size());
    {
        Reading plain(*this, text, marks);
        for (std::size_t i = 0; i < text.size(); ++i) plain.byte(text[i], i, i + 1);
        plain.finish();
    }
    auto escaped = [&](bool plus_is_space) {
        Reading reading(*this, text, marks);
        detail::read_escapes(text, plus_is_space, [&](std::string_view bytes, std::size_t b, std::size_t e) {
            for (char c : bytes) reading.byte(c, b, e);
        });
        reading.finish();
    };
    if (text.find_first_of("%\\") != std::string_view::npos) escaped(false);
    if (blank_ && text.find('+') != std::string_view::npos) escaped(true);
    if (!marks.any) return std::string(text.substr(from));
    std::string out;
    out.reserve(text.size() - from);
    for (std::size_t i = from; i < text.size(); ++i) {
        if (!marks.covered[i])
            out.push_back(text[i]);
        else if (i == from || !marks.covered[i - 1] || !marks.joined[i])
            out.append(kMask);
    }
    return out;
}

std::string SecretMatcher::mask(std::string_view text) const {
    return masked(text, 0);
}

std::string SecretMatcher::mask_head(std::string_view text) const {
    auto out = masked(text, 0);
    if (none_) return out;
    auto start =
        std::min(out.size() - cut_secret_length(out, cut_), detail::cut_spelling_start(out, cut_, blank_));
    if (start < out.size()) {
        out.resize(start);
        // A mask just before the cut part takes it in.
        if (!out.ends_with(kMask)) out.append(kMask);
    }
    return out;
}

std::string SecretMatcher::mask_line(std::string_view line, LineJoin& join) const {
    // Enough of the lines before for a run of kWindow bytes each spelled by the longest escape ("\\uXXXX"
    // twice for one character), however many blanks stand among them, up to a bound.
    constexpr std::size_t kTailBytes = kWindow * 12, kLongestTail = 1024;
    if (none_) return std::string(line);
    // A line break between the two: a short secret at the start of the line stands alone.
    std::string both = join.tail + "\n" + std::string(line);
    auto out = masked(both, join.tail.size() + 1);
    std::size_t start = both.size(), kept = 0;
    while (start > 0 && kept < kTailBytes && both.size() - start < kLongestTail)
        if (!blank(both[--start])) ++kept;
    join.tail = both.substr(start);
    return out;
}

}  // namespace kavrel::redact
