#include "kavrel/redact/matcher.hpp"

#include <algorithm>
#include <bit>
#include <cstring>
#include <functional>

#include <unicode/uchar.h>

#include "kavrel/redact/mask.hpp"
#include "kavrel/text/ascii.hpp"
#include "kavrel/text/base64.hpp"
#include "kavrel/text/chars.hpp"
#include "kavrel/text/hex.hpp"
#include "kavrel/text/utf8.hpp"
#include "masking.hpp"
#include "spellings.hpp"

namespace kavrel::redact {
namespace {

// What a run of bytes leaves out: a blank splits a spelling (hex with blanks between its bytes, Base64 over
// several lines) without changing it.
bool blank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// One character case folded, so that "Ä" and "ä" read alike; never a change of length in characters.
char32_t fold(char32_t cp) {
    if (cp < 0x80) return static_cast<char32_t>(text::ascii_lower(static_cast<char>(cp)));
    auto f = static_cast<char32_t>(u_foldCase(static_cast<UChar32>(cp), U_FOLD_CASE_DEFAULT));
    // A fold that lands on a surrogate or past Unicode would be no scalar value.
    return (f >= 0xD800 && f <= 0xDFFF) || f > 0x10FFFF ? cp : f;
}

// Buckets of the short forms by their last two bytes.
constexpr std::size_t kEndBuckets = 4096;
std::size_t end_bucket(char before, char last) {
    auto key = (static_cast<std::uint32_t>(static_cast<unsigned char>(before)) << 8) |
               static_cast<unsigned char>(last);
    return (key * 2654435761u >> 12) & (kEndBuckets - 1);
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

// Where a secret's spellings go, one at a time: a long secret's are many times its size together.
using AddSpelling = std::function<void(std::string)>;

// The Base64 of a secret that stands `offset` bytes after the start of a group of three inside a longer
// text, in each variant: the characters that take bits from the bytes before it are cut, and with them, for
// where more bytes follow, the last one that takes bits from those.
void base64_at(std::string_view secret, std::size_t offset, const AddSpelling& add) {
    const std::size_t first = (8 * offset + 5) / 6, inner_end = 8 * (offset + secret.size()) / 6;
    for (auto form : kBase64Forms) {
        auto encoded = text::encode_base64(std::string(offset, '\0') + std::string(secret), form);
        add(encoded.substr(first, inner_end - first));
        add(std::move(encoded).substr(first));  // the text ends with the secret
    }
}

// The spellings of one secret the engine's texts may hold besides its escapes. A long one: as written, its
// hex, its bytes as lists, its Base32, its Base64 (whole, after a lone ":" as in Basic credentials with no
// user, and inside a longer Base64 text at each offset) and, for a UUID or a key in hex, the same without
// dashes; in one letter case where another is the same once folded. A short one: as written, its hex in
// either case and its bytes as lists from two bytes, its Base64 and Base32 whole (padded only, below three
// characters).
// The same spelling may come twice.
void spellings_of(const std::string& secret, const AddSpelling& add) {
    add(secret);
    const bool is_long = !is_short(secret);
    if (is_long || secret.size() >= 2) {
        add(text::to_hex(secret));
        if (!is_long) add(text::to_hex(secret, text::HexCase::upper));
    }
    detail::byte_lists(secret, !is_long, add);
    if (!is_long && text::take_chars(secret, 2).size() == secret.size()) {
        // Padded, the Base64 and Base32 of one or two characters are tokens no word spells ("YQ==",
        // "ME======"); unpadded they are two or three letters any text may hold.
        for (auto form : {text::kBase64Standard, text::kBase64Url}) {
            add(text::encode_base64(secret, form));
            add(text::encode_base64(":" + secret, form));
        }
        for (auto& form : detail::base32_forms(secret))
            if (form.ends_with('=')) add(std::move(form));
        return;
    }
    for (auto& form : detail::base32_forms(secret))
        if (!is_long || text::ascii_lower(form) != form) add(std::move(form));
    for (auto form : kBase64Forms) {
        add(text::encode_base64(secret, form));
        add(text::encode_base64(":" + secret, form));
    }
    if (!is_long) return;
    for (std::size_t offset = 0; offset < 3; ++offset) base64_at(secret, offset, add);
    bool hex = std::ranges::all_of(secret, [](char c) { return c == '-' || text::hex_digit_value(c) >= 0; });
    if (hex && secret.find('-') != std::string::npos) {
        std::string bare = secret;
        std::erase(bare, '-');
        add(std::move(bare));
    }
}

// The text with its characters case folded (Unicode's simple folding, one character for one), bytes that
// are no UTF-8 as they are.
std::string folded(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size();) {
        auto c = text::decode_utf8(s, i);
        if (!c) {
            out.push_back(s[i++]);
            continue;
        }
        text::append_utf8(out, fold(c->cp));
        i += c->len;
    }
    return out;
}

// Which bytes of a line (or text) the masks take: covered[i] when one takes byte i, joined[i] when one takes
// bytes i - 1 and i both. Masks that overlap are one, masks that only touch stay two; a line break a run was
// split by is not taken. Places are counted from where the output read line by line began (base).
struct Marks {
    std::size_t base;
    std::vector<bool> covered, joined;
    bool any = false;
    Marks(std::size_t b, std::size_t n) : base(b), covered(n), joined(n) {}
};

}  // namespace

// One reading of a line, byte by byte as read (escapes undone or not), each byte with the bytes of the text
// it was read from. Short spellings are looked for in the bytes as read, runs in the bytes case folded.
struct SecretMatcher::Reading {
    const SecretMatcher& m;
    std::string_view text;
    std::size_t line;
    Marks& marks;
    detail::ReadState& s;
    std::vector<LineJoin::Kept>& kept;  // none when the text is read alone
    std::size_t& oldest;                // the first line a short spelling found here began on
    std::size_t checked;                // short spellings ending before this byte (as read) are looked for
    // A character taken byte by byte, to fold it whole.
    std::string pending;
    std::size_t need = 0, pending_begin = 0, pending_end = 0;

    Reading(const SecretMatcher& matcher, std::string_view t, LineJoin& join, Marks& k, detail::ReadState& st,
            std::size_t& first_line)
        : m(matcher),
          text(t),
          line(join.line),
          marks(k),
          s(st),
          kept(join.kept),
          oldest(first_line),
          checked(st.read) {}

    // breaks: line breaks inside the bytes are the text's own, skipped by the reading, and stay.
    void mark(std::size_t begin, std::size_t end, std::size_t from, bool breaks) {
        const std::size_t base = marks.base;
        for (std::size_t i = std::max(from, base); i < end; ++i) {
            const std::size_t at = i - base;
            if (breaks && (text[at] == '\n' || text[at] == '\r')) continue;
            marks.covered[at] = true;
            if (i > begin) marks.joined[at] = true;
            marks.any = true;
        }
    }

    const detail::ReadByte& at(std::size_t i) const { return s.ring[i & (s.ring.size() - 1)]; }

    // The byte i as read, beside a byte of the given line: -1 where there is none, or it is on another line.
    int beside(std::size_t i, std::size_t on_line, bool exists) const {
        if (!exists || at(i).line != on_line) return -1;
        return static_cast<unsigned char>(at(i).c);
    }

    // The short spellings that end with the byte read at e, standing as tokens of their own.
    void shorts_ending(std::size_t e) {
        const auto& last = at(e);
        auto check = [&](std::uint32_t k) { form_ending(k, e, last); };
        std::ranges::for_each(m.one_byte_forms_, check);
        if (e == 0) return;
        const auto bucket = end_bucket(at(e - 1).c, last.c);
        for (auto i = m.by_end_[bucket]; i < m.by_end_[bucket + 1]; ++i) check(m.by_end_forms_[i]);
    }

    // The short form k, if it ends with the byte read at e (last), standing as its rule says.
    void form_ending(std::uint32_t k, std::size_t e, const detail::ReadByte& last) {
        const auto& [form, alone] = m.short_forms_[k];
        const std::size_t n = form.size();
        if (n > e + 1) return;
        const std::size_t start = e + 1 - n;
        const auto& first = at(start);
        // A spelling goes over lines that follow one another, each holding some of it: never over a line
        // with none, as a spelling of n bytes then spans n lines at most.
        bool same = true;
        for (std::size_t i = n; i-- > 0 && same;)
            same = at(start + i).c == form[i] && (i == 0 || at(start + i).line <= at(start + i - 1).line + 1);
        if (!same) return;
        int left = beside(start - 1, first.line, start >= 1);
        int left2 = left < 0 ? -1 : beside(start - 2, first.line, start >= 2);
        int right = beside(e + 1, last.line, e + 1 < s.read);
        int right2 = right < 0 ? -1 : beside(e + 2, last.line, e + 2 < s.read);
        if (alone && (!token_edge(first.c, left, left2) || !token_edge(last.c, right, right2))) return;
        mark(first.begin, last.end, first.begin, false);
        if (first.line < line) want_before(first.line, first.begin);
    }

    LineJoin::Kept& kept_line(std::size_t number) { return kept[number & (kept.size() - 1)]; }

    // A short spelling that began on an earlier line: the end of the line it began on, from where it began,
    // and the whole of each line between are wanted masked.
    void want_before(std::size_t first_line, std::size_t first_begin) {
        if (kept.empty()) return;
        for (std::size_t j = first_line; j < line; ++j) {
            auto& k = kept_line(j);
            const std::size_t end = (j + 1 == line ? marks.base : kept_line(j + 1).start) - 1;
            k.wanted = std::max(k.wanted, end - (j == first_line ? first_begin : k.start));
        }
        oldest = std::min(oldest, first_line);
    }

    // A run found in a reading: its bytes are masked.
    void found(std::size_t first, std::size_t end) {
        mark(first, end, std::max(first, s.run_until), true);
        s.run_until = std::max(s.run_until, end);
    }

    void run_byte(char c, std::size_t begin, std::size_t end) {
        if (blank(c)) return;
        s.run = (s.run >> 8) | (static_cast<std::uint64_t>(static_cast<unsigned char>(c)) << 56);
        s.run_begin[s.runs % kWindow] = begin;
        if (++s.runs >= kWindow && m.has_window(s.run)) found(s.run_begin[s.runs % kWindow], end);
    }

    // The bytes as read, for the runs: looked up only where they differ from the folded ones.
    void raw_byte(char raw, std::size_t begin, std::size_t end) {
        const char c = text::ascii_lower(raw);
        if (blank(c)) return;
        s.raw_run = (s.raw_run >> 8) | (static_cast<std::uint64_t>(static_cast<unsigned char>(c)) << 56);
        s.raw_begin[s.raw_runs % kWindow] = begin;
        if (++s.raw_runs >= kWindow && s.raw_run != s.run && m.has_window(s.raw_run))
            found(s.raw_begin[s.raw_runs % kWindow], end);
    }

    // The character put together, folded; bytes that make none as they are.
    void flush_char() {
        if (pending.empty()) return;
        std::string out;
        if (auto c = text::decode_utf8(pending, 0); c && c->len == pending.size())
            text::append_utf8(out, fold(c->cp));
        else
            out = pending;
        for (char b : out) run_byte(b, pending_begin, pending_end);
        pending.clear();
        need = 0;
    }

    void fold_byte(char raw, std::size_t begin, std::size_t end) {
        const auto b = static_cast<unsigned char>(raw);
        if (need > 0 && (b & 0xC0) == 0x80) {
            pending.push_back(raw);
            pending_end = end;
            if (pending.size() == need) flush_char();
            return;
        }
        flush_char();
        if (b < 0x80) {
            run_byte(text::ascii_lower(raw), begin, end);
            return;
        }
        need = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1;
        pending.assign(1, raw);
        pending_begin = begin;
        pending_end = end;
        if (need == 1) flush_char();
    }

    void byte(char raw, std::size_t begin, std::size_t end) {
        if (!s.ring.empty()) {
            s.ring[s.read & (s.ring.size() - 1)] = {raw, begin, end, line};
            ++s.read;
            // A spelling's end is judged once the two bytes after it are read.
            while (checked + 2 < s.read) shorts_ending(checked++);
        }
        fold_byte(raw, begin, end);
        raw_byte(raw, begin, end);
    }

    void finish() {
        flush_char();
        while (checked < s.read) shorts_ending(checked++);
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
        spellings_of(secret, [&](std::string spelling) {
            if (is_long)
                add_long(spelling);
            else
                add_short(std::move(spelling));
        });
    }
    if (short_forms_.empty()) return;
    // The bytes of the longest spelling, the two before it and the two after it.
    ring_size_ = std::bit_ceil(longest_short_ + 5);
    // The forms of two bytes or more by a hash of their last two, in one array (counted, then placed).
    by_end_.assign(kEndBuckets + 1, 0);
    auto bucket_of = [](const std::string& b) { return end_bucket(b[b.size() - 2], b.back()); };
    for (const auto& form : short_forms_)
        if (form.bytes.size() >= 2) ++by_end_[bucket_of(form.bytes) + 1];
    for (std::size_t i = 0; i < kEndBuckets; ++i) by_end_[i + 1] += by_end_[i];
    by_end_forms_.resize(by_end_[kEndBuckets]);
    std::vector<std::uint32_t> next(by_end_.begin(), by_end_.end() - 1);
    for (std::uint32_t k = 0; k < short_forms_.size(); ++k) {
        if (short_forms_[k].bytes.size() < 2)
            one_byte_forms_.push_back(k);
        else
            by_end_forms_[next[bucket_of(short_forms_[k].bytes)]++] = k;
    }
}

void SecretMatcher::add_long(std::string_view spelling) {
    std::string compact = folded(spelling);
    std::erase_if(compact, blank);
    if (compact.size() < kWindow) {
        // Mostly blanks: too few bytes for a run, so it is looked for whole, wherever it shows.
        add_short(std::string(spelling), false);
        return;
    }
    for (std::size_t i = 0; i + kWindow <= compact.size(); ++i)
        add_window(window_at(std::string_view(compact).substr(i)));
    // Its bytes as they are too, for a text whose bytes fold otherwise.
    if (std::ranges::all_of(spelling, [](char c) { return static_cast<unsigned char>(c) < 0x80; })) return;
    std::string raw = text::ascii_lower(spelling);
    std::erase_if(raw, blank);
    for (std::size_t i = 0; i + kWindow <= raw.size(); ++i)
        add_window(window_at(std::string_view(raw).substr(i)));
}

void SecretMatcher::add_short(std::string spelling, bool alone) {
    // A spelling the mask itself spells ("*", "**") would be found again in each mask put in its place.
    if (spelling.find_first_not_of(kMask[0]) == std::string::npos) return;
    ShortForm form{std::move(spelling), alone};
    if (std::ranges::find(short_forms_, form) != short_forms_.end()) return;
    longest_short_ = std::max(longest_short_, form.bytes.size());
    short_forms_.push_back(std::move(form));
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

std::string SecretMatcher::masked(std::string_view text, LineJoin& join) const {
    const std::size_t base = join.at;
    Marks marks(base, text.size());
    std::size_t oldest = join.line;
    for (auto* st : {&join.plain, &join.escaped, &join.plus})
        if (st->ring.size() != ring_size_) st->ring.resize(ring_size_);
    const bool escapes = text.find_first_of("%\\") != std::string_view::npos;
    const bool pluses = blank_ && text.find('+') != std::string_view::npos;
    // A reading that has read nothing other than the plain one for as long as both keep goes on from where
    // the plain one is.
    if (escapes && !join.escaped_on) join.escaped = join.plain;
    if (pluses && !join.plus_on) join.plus = join.plain;
    {
        Reading plain(*this, text, join, marks, join.plain, oldest);
        for (std::size_t i = 0; i < text.size(); ++i) plain.byte(text[i], base + i, base + i + 1);
        plain.finish();
    }
    auto escaped = [&](detail::ReadState& state, bool plus_is_space) {
        Reading reading(*this, text, join, marks, state, oldest);
        detail::read_escapes(text, plus_is_space, [&](std::string_view bytes, std::size_t b, std::size_t e) {
            for (char c : bytes) reading.byte(c, base + b, base + e);
        });
        reading.finish();
    };
    // Bytes not blank read since the last line with an escape: the readings hold the same once they are as
    // many as the readings keep.
    const std::size_t solid = text.size() - static_cast<std::size_t>(std::ranges::count_if(text, blank));
    auto differ = [&](bool has, bool on, std::size_t& since) {
        since = has ? 0 : since + solid;
        return (has || on) && since < ring_size_ + kWindow;
    };
    if (escapes || join.escaped_on) escaped(join.escaped, false);
    if (pluses || join.plus_on) escaped(join.plus, true);
    join.escaped_on = differ(escapes, join.escaped_on, join.escaped_since);
    join.plus_on = differ(pluses, join.plus_on, join.plus_since);

    std::size_t open = 0;
    while (open < text.size() && !marks.covered[text.size() - 1 - open]) ++open;
    join.previous_parts.clear();
    if (!join.kept.empty()) {
        // Of what each line before was found to end in, only its end left unmasked is still to mask, and of
        // that only what no line has masked yet: the mask put there before widens.
        for (std::size_t j = oldest; j < join.line; ++j) {
            auto& k = join.kept[j & (join.kept.size() - 1)];
            const std::size_t part = std::min(k.wanted, k.open);
            k.wanted = 0;
            if (part <= k.taken) continue;
            join.previous_parts.push_back({join.line - j, part - k.taken + (k.taken > 0 ? kMask.size() : 0)});
            k.taken = part;
        }
        join.kept[join.line & (join.kept.size() - 1)] = {base, open, 0, 0};
    }
    if (!marks.any) return std::string(text);
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (!marks.covered[i])
            out.push_back(text[i]);
        else if (i == 0 || !marks.covered[i - 1] || !marks.joined[i])
            out.append(kMask);
    }
    return out;
}

std::string SecretMatcher::mask(std::string_view text) const {
    if (none_) return std::string(text);
    LineJoin whole;
    return masked(text, whole);
}

std::size_t SecretMatcher::short_cut_start(std::string_view text) const {
    std::size_t start = text.size();
    for (const auto& [form, alone] : short_forms_) {
        for (std::size_t n = std::min(form.size() - 1, text.size()); n > 0; --n) {
            const std::size_t at = text.size() - n;
            if (!text.ends_with(std::string_view(form).substr(0, n))) continue;
            int left = at >= 1 ? static_cast<unsigned char>(text[at - 1]) : -1;
            int left2 = at >= 2 ? static_cast<unsigned char>(text[at - 2]) : -1;
            if (!alone || token_edge(text[at], left, left2)) start = std::min(start, at);
            break;
        }
    }
    return start;
}

std::string SecretMatcher::mask_head(std::string_view text) const {
    auto out = mask(text);
    if (none_) return out;
    auto start = std::min({out.size() - cut_secret_length(out, cut_),
                           detail::cut_spelling_start(out, cut_, blank_), short_cut_start(out)});
    if (start < out.size()) {
        out.resize(start);
        // A mask just before the cut part takes it in.
        if (!out.ends_with(kMask)) out.append(kMask);
    }
    return out;
}

void LineJoin::end_not_shown() {
    if (!kept.empty() && line > 0) kept[(line - 1) & (kept.size() - 1)].open = 0;
}

void mask_end(std::string& shown, std::size_t bytes) {
    if (bytes == 0 || bytes > shown.size()) return;
    shown.resize(shown.size() - bytes);
    if (!shown.ends_with(kMask)) shown.append(kMask);
}

std::string SecretMatcher::mask_line(std::string_view line, LineJoin& join) const {
    if (none_) return std::string(line);
    // The break between the lines is a blank the readings skip: a spelling split by it is found.
    if (join.kept.size() != ring_size_) join.kept.resize(ring_size_);
    auto out = masked(line, join);
    join.at += line.size() + 1;
    ++join.line;
    return out;
}

}  // namespace kavrel::redact
