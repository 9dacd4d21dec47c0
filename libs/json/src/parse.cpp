/*
 * Turns JSON text into a tree of values or into an outline whose pieces are views of the input, in
 * one recursive-descent pass over a single cursor. run() settles the size limit and the byte order
 * mark, then value() looks at one byte and hands over to the reader for that kind; array() and
 * object() call value() again one level deeper. A reader leaves the cursor just past what it took,
 * or stores an error and returns false, which unwinds to run(). Lines are counted only where white
 * space is skipped, which is enough because strings refuse raw line breaks.
 */
#include "kavrel/json/parse.hpp"

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <set>
#include <type_traits>
#include <variant>

#include "kavrel/text/hex.hpp"
#include "kavrel/text/utf8.hpp"

namespace kavrel::json {

// Scans in input order, so the first of several equal keys wins and a value without members gives
// null. The pointer leads into the member vector and dies with it or when it grows.
const Value* Value::find(std::string_view key) const {
    for (const auto& m : object)
        if (m.key == key) return &m.value;
    return nullptr;
}

namespace {

// Least number of bytes between two progress calls, 1,048,576.
constexpr std::size_t kProgressEvery = 1 << 20;

// Orders member indices by key; indices stay valid while the member vector grows.
struct KeyOrder {
    // Points at the vector object, not at its elements, so reallocation does no harm. The vector
    // itself must stay put while the set lives; it does, because a parent's list does not grow
    // while a child is being read.
    const std::vector<Member>* members;
    bool operator()(std::size_t a, std::size_t b) const { return (*members)[a].key < (*members)[b].key; }
};
using KeyIndex = std::set<std::size_t, KeyOrder>;

// What an outline's parser keeps in place of the values it does not build: one member and the keys seen.
struct Unbuilt {
    // Used again for each member of one object, so checking a long object does not pile up values.
    Member member;
    // Owned copies, because the key in `member` is overwritten by the next one. Filled only when
    // repeated keys are refused.
    std::set<std::string> keys;
};

// Build: values are built (parse). Otherwise they are only checked, and the children of the top value go into
// the outline as their texts (parse_outline). One grammar for both; the choice is made at compile time, so
// building pays nothing for the outline.
template <bool Build>
class Parser {
  public:
    // Text and options are held by view and by reference, so both must outlive the parser. The
    // outline may be null only when values are built, as the other mode writes to it unasked.
    Parser(std::string_view text, const ParseOptions& options, Outline* outline = nullptr)
        : s_(text), opt_(options), outline_(outline) {}

    // Good for one call per parser, since the cursor and the counters are not reset.
    std::expected<Value, Error> run() {
        // Zero means no limit. The test comes before any byte is read, so its error has no real
        // position to give.
        if (opt_.max_bytes != 0 && s_.size() > opt_.max_bytes)
            return std::unexpected(Error{"input too large", Pos{}});
        if (s_.starts_with("\xEF\xBB\xBF")) {
            if (!opt_.skip_bom) return fail_here("expected value");
            // line_start_ stays 0, so the mark counts towards columns: the first byte after it is
            // column 4.
            i_ = 3;
        }
        skip_ws();
        Value v;
        if (!value(v, 0)) return std::unexpected(err_);
        skip_ws();
        // Exactly one top value is allowed, with nothing but white space after it.
        if (i_ != s_.size()) return fail_here("trailing characters");
        return v;
    }

  private:
    // Position of the byte at index k (1-based column in bytes).
    Pos pos_of(std::size_t k) const {
        // Right only for an index on the cursor's own line: with line_start_ 2, index 5 is column
        // 4.
        return Pos{static_cast<std::uint32_t>(line_), static_cast<std::uint32_t>(k - line_start_ + 1)};
    }
    // Position of the last byte consumed; at the very start, column 0.
    Pos last_pos() const {
        if (i_ == 0) return Pos{1, 0};
        // The last byte has index i_ - 1, so its 1-based column is i_ - line_start_: "[1,2" read
        // to its end gives 4.
        return Pos{static_cast<std::uint32_t>(line_), static_cast<std::uint32_t>(i_ - line_start_)};
    }
    // The counterpart of fail_at_cursor for run(), which returns the error itself and not a bool.
    std::unexpected<Error> fail_here(std::string msg) {
        if (i_ >= s_.size()) return std::unexpected(Error{std::move(msg), last_pos()});
        return std::unexpected(Error{std::move(msg), pos_of(i_)});
    }
    // The result is false in every case, so a reader can write `return fail(...)` and its callers
    // only pass it on.
    bool fail(std::string msg, Pos p) {
        err_ = Error{std::move(msg), p};
        return false;
    }
    // At the end of the text there is no byte under the cursor, so the last one read is named.
    bool fail_at_cursor(std::string msg) {
        return fail(std::move(msg), i_ >= s_.size() ? last_pos() : pos_of(i_));
    }
    bool fail_eof(const char* what) { return fail(std::string("EOF while parsing ") + what, last_pos()); }

    // Called after each element and member at whatever depth, so a long nested list reports as
    // well, while a lone top string or number does not.
    void tell_progress() {
        if (!opt_.progress || i_ < next_told_) return;
        opt_.progress(i_);
        // Counts from the cursor and not from the missed mark, so one string that spans several
        // steps causes a single call.
        next_told_ = i_ + kProgressEvery;
    }

    void skip_ws() {
        while (i_ < s_.size()) {
            char c = s_[i_];
            if (c == '\n') {
                // The cursor moves first, so that line_start_ is the index of the new line's first
                // byte. A carriage return is only a column of its line.
                ++i_;
                ++line_;
                line_start_ = i_;
            } else if (c == ' ' || c == '\t' || c == '\r') {
                ++i_;
            } else {
                break;
            }
        }
    }

    // Expects white space to be skipped already and does not skip any behind the value, which lets
    // the callers cut a value's exact text from the cursor before and after.
    bool value(Value& v, std::size_t depth) {
        if (i_ >= s_.size()) return fail_eof("a value");
        // The byte limit alone does not bound the tree: "[0,0,..." makes a value of every two bytes.
        if (opt_.max_nodes != 0 && ++nodes_ > opt_.max_nodes)
            return fail_at_cursor(std::string(kTooManyValues));
        char c = s_[i_];
        switch (c) {
            case '{':
                return object(v, depth);
            case '[':
                return array(v, depth);
            case '"':
                v.type = Type::String;
                // An outline checks a string without copying it: a member of megabytes costs nothing.
                if (!string(Build ? &v.text : nullptr)) return false;
                // The place of the closing quote, which was the last byte consumed.
                v.end = last_pos();
                return true;
            case 't':
                return ident("true", v, Type::Bool, true);
            case 'f':
                return ident("false", v, Type::Bool, false);
            case 'n':
                return ident("null", v, Type::Null, false);
            default:
                if (c == '-' || (c >= '0' && c <= '9')) return number(v);
                return fail_at_cursor("expected value");
        }
    }

    // Compares byte by byte so that the error names the first wrong one: "trux" fails at column 4.
    bool ident(std::string_view word, Value& v, Type t, bool b) {
        for (std::size_t k = 0; k < word.size(); ++k) {
            if (i_ + k >= s_.size()) {
                // Moves to the end so that last_pos() names the final byte: "tru" ends at column
                // 3.
                i_ = s_.size();
                return fail_eof("a value");
            }
            if (s_[i_ + k] != word[k]) {
                i_ += k;
                return fail(k == 0 ? "expected value" : "expected ident", pos_of(i_));
            }
        }
        // What follows the word is left to the caller: in "truex" the x is refused as a trailing
        // character.
        i_ += word.size();
        v.type = t;
        v.boolean = b;
        v.end = last_pos();
        return true;
    }

    static bool digit(char c) { return c >= '0' && c <= '9'; }

    // Checks the form by hand before converting, since from_chars alone would take spellings that
    // JSON forbids, such as "01".
    bool number(Value& v) {
        std::size_t start = i_;
        bool neg = false;
        if (s_[i_] == '-') {
            neg = true;
            ++i_;
        }
        if (i_ >= s_.size()) return fail_eof("a value");
        if (!digit(s_[i_])) return fail_at_cursor("invalid number");
        if (s_[i_] == '0') {
            ++i_;
            if (i_ < s_.size() && digit(s_[i_])) return fail_at_cursor("invalid number");
        } else {
            while (i_ < s_.size() && digit(s_[i_])) ++i_;
        }
        // Set by a dot or by an exponent, so 1e2 becomes a Float although its value is whole.
        bool fraction = false;
        if (i_ < s_.size() && s_[i_] == '.') {
            fraction = true;
            ++i_;
            if (i_ >= s_.size()) return fail_eof("a value");
            if (!digit(s_[i_])) return fail_at_cursor("invalid number");
            while (i_ < s_.size() && digit(s_[i_])) ++i_;
        }
        if (i_ < s_.size() && (s_[i_] == 'e' || s_[i_] == 'E')) {
            fraction = true;
            ++i_;
            if (i_ < s_.size() && (s_[i_] == '+' || s_[i_] == '-')) ++i_;
            if (i_ >= s_.size()) return fail_eof("a value");
            if (!digit(s_[i_])) return fail_at_cursor("invalid number");
            while (i_ < s_.size() && digit(s_[i_])) ++i_;
        }
        // Taken before the conversion because range errors are reported at the number's last byte.
        v.end = last_pos();
        if constexpr (!Build) {
            // Without outline_numbers the digits are not converted, and Float merely stands for a
            // number: the outline of "5" has that type too.
            if (!opt_.outline_numbers) {
                v.type = Type::Float;
                return true;
            }
        }
        std::string_view lit = s_.substr(start, i_ - start);
        if constexpr (Build) {
            // Keeps the spelling as written, which is what dump() puts out for a Float.
            if (!count_text(lit.size())) return false;
            v.text.assign(lit);
        }
        if (!fraction) {
            if (neg) {
                std::int64_t n = 0;
                auto r = std::from_chars(lit.data(), lit.data() + lit.size(), n);
                if (r.ec == std::errc() && r.ptr == lit.data() + lit.size()) {
                    // "-0" is stored as unsigned zero, so an Int from here is below zero.
                    if (n == 0) {
                        v.type = Type::Uint;
                        v.uinteger = 0;
                    } else {
                        v.type = Type::Int;
                        v.integer = n;
                    }
                    return true;
                }
            } else {
                std::uint64_t n = 0;
                auto r = std::from_chars(lit.data(), lit.data() + lit.size(), n);
                // Too many digits for 64 bits is no error: 18446744073709551616 fails here and
                // goes on to be read as a double.
                if (r.ec == std::errc() && r.ptr == lit.data() + lit.size()) {
                    v.type = Type::Uint;
                    v.uinteger = n;
                    return true;
                }
            }
        }
        double d = 0;
        auto r = std::from_chars(lit.data(), lit.data() + lit.size(), d);
        // from_chars gives one code for too large and too small, so strtod, which needs a
        // terminated copy, tells them apart: 1e999 turns infinite, 1e-999 does not.
        if (r.ec == std::errc::result_out_of_range) {
            // Underflow becomes zero; overflow is refused.
            std::string tmp(lit);
            d = std::strtod(tmp.c_str(), nullptr);
            if (std::isinf(d)) return fail("number out of range", v.end);
        } else if (r.ec != std::errc()) {
            return fail("invalid number", v.end);
        }
        v.type = Type::Float;
        v.number = d;
        return true;
    }

    // Starts just past the `u` and takes exactly four digits, each shifting the sum by one hex
    // place: "00e9" runs 0, 0, 14, 233.
    bool hex4(unsigned& out) {
        out = 0;
        for (int k = 0; k < 4; ++k) {
            if (i_ >= s_.size()) return fail_eof("a string");
            int h = text::hex_digit_value(s_[i_]);
            if (h < 0) return fail_at_cursor("invalid escape");
            out = out * 16 + static_cast<unsigned>(h);
            ++i_;
        }
        return true;
    }

    // The bytes of the texts built (strings, keys, numbers' texts) so far, within
    // ParseOptions::max_text_bytes.
    bool count_text(std::size_t n) {
        // Callers count before they append, so a text over the limit is refused before it is
        // stored. Reaching the limit exactly is allowed.
        text_bytes_ += n;
        if (opt_.max_text_bytes == 0 || text_bytes_ <= opt_.max_text_bytes) return true;
        return fail_at_cursor(std::string(kTextsTooLong));
    }

    // Reads a string into *out, or only checks it when out is null.
    bool string(std::string* out) {
        // Both callers have seen the quote under the cursor, so it is stepped over unchecked.
        ++i_;  // opening quote
        // With no target nothing is counted either, which is why the text limit ignores what an
        // outline only checks.
        auto put = [&](std::string_view bytes) {
            if (out == nullptr) return true;
            if (!count_text(bytes.size())) return false;
            out->append(bytes);
            return true;
        };
        while (true) {
            // Each turn takes a stretch of plain ASCII in one append, then deals with the single
            // byte that ended it.
            std::size_t run = i_;
            while (i_ < s_.size()) {
                unsigned char c = static_cast<unsigned char>(s_[i_]);
                if (c == '"' || c == '\\' || c < 0x20 || c >= 0x80) break;
                ++i_;
            }
            if (!put(s_.substr(run, i_ - run))) return false;
            if (i_ >= s_.size()) return fail_eof("a string");
            unsigned char c = static_cast<unsigned char>(s_[i_]);
            if (c == '"') {
                ++i_;
                return true;
            }
            if (c < 0x20)
                return fail_at_cursor("control character (\\u0000-\\u001F) found while parsing a string");
            if (c >= 0x80) {
                auto ch = text::decode_utf8(s_, i_);
                if (!ch) return fail_at_cursor("invalid unicode code point");
                // A checked UTF-8 sequence is copied as it stands; its length also moves the
                // cursor, so no later turn starts inside a character.
                if (!put(s_.substr(i_, ch->len))) return false;
                i_ += ch->len;
                continue;
            }
            // backslash
            ++i_;
            if (i_ >= s_.size()) return fail_eof("a string");
            char e = s_[i_++];
            char unescaped = 0;
            switch (e) {
                case '"':
                    unescaped = '"';
                    break;
                case '\\':
                    unescaped = '\\';
                    break;
                case '/':
                    unescaped = '/';
                    break;
                case 'b':
                    unescaped = '\b';
                    break;
                case 'f':
                    unescaped = '\f';
                    break;
                case 'n':
                    unescaped = '\n';
                    break;
                case 'r':
                    unescaped = '\r';
                    break;
                case 't':
                    unescaped = '\t';
                    break;
                case 'u': {
                    unsigned cp;
                    if (!hex4(cp)) return false;
                    // A second half may not come first. hex4 has already passed the digits, so the
                    // error names the last of them.
                    if (cp >= 0xDC00 && cp <= 0xDFFF)
                        return fail("lone leading surrogate in hex escape", last_pos());
                    if (cp >= 0xD800 && cp <= 0xDBFF) {
                        if (i_ + 1 >= s_.size() || s_[i_] != '\\' || s_[i_ + 1] != 'u') {
                            if (i_ >= s_.size()) return fail_eof("a string");
                            return fail("unexpected end of hex escape", last_pos());
                        }
                        i_ += 2;
                        unsigned lo;
                        if (!hex4(lo)) return false;
                        if (lo < 0xDC00 || lo > 0xDFFF)
                            return fail("lone leading surrogate in hex escape", last_pos());
                        cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
                    }
                    std::string utf8;
                    text::append_utf8(utf8, cp);
                    if (!put(utf8)) return false;
                    continue;
                }
                default:
                    // Steps back onto the letter after the backslash, so that the error points at
                    // it.
                    --i_;
                    return fail_at_cursor("invalid escape");
            }
            if (!put(std::string_view(&unescaped, 1))) return false;
        }
    }

    bool array(Value& v, std::size_t depth) {
        // depth is the number of containers around this one, so max_depth 3 lets "[[[]]]" through
        // and stops a fourth bracket.
        if (depth + 1 > opt_.max_depth) return fail_at_cursor("recursion limit exceeded");
        v.type = Type::Array;
        ++i_;
        skip_ws();
        if (i_ >= s_.size()) return fail_eof("a list");
        if (s_[i_] == ']') {
            ++i_;
            v.end = last_pos();
            return true;
        }
        [[maybe_unused]] std::conditional_t<Build, std::monostate, Value> unbuilt;
        while (true) {
            // White space is already skipped, so this is the element's first byte and the view cut
            // below has no blanks at either end.
            [[maybe_unused]] std::size_t start = i_;
            Value* item;
            if constexpr (Build) {
                // Filled in place. The pointer serves this turn only, since the next emplace_back
                // may move the elements.
                item = &v.array.emplace_back();
            } else {
                unbuilt.text.clear();
                item = &unbuilt;
            }
            if (!value(*item, depth + 1)) return false;
            if constexpr (!Build) {
                // Deeper elements are checked but not kept. The flag is raised only inside a
                // member of the top object, so at depth 1 this list is that member's own value.
                if (depth == 0) outline_->items.push_back(s_.substr(start, i_ - start));
                if (depth == 1 && in_items_of_)
                    outline_->member_items.push_back(s_.substr(start, i_ - start));
            }
            tell_progress();
            skip_ws();
            if (i_ >= s_.size()) return fail_eof("a list");
            if (s_[i_] == ',') {
                ++i_;
                skip_ws();
                if (i_ >= s_.size()) return fail_eof("a value");
                // Caught here because value() would call the bracket a missing value.
                if (s_[i_] == ']') return fail_at_cursor("trailing comma");
                continue;
            }
            if (s_[i_] == ']') {
                ++i_;
                v.end = last_pos();
                return true;
            }
            return fail_at_cursor("expected `,` or `]`");
        }
    }

    bool object(Value& v, std::size_t depth) {
        if (depth + 1 > opt_.max_depth) return fail_at_cursor("recursion limit exceeded");
        v.type = Type::Object;
        ++i_;
        skip_ws();
        if (i_ >= s_.size()) return fail_eof("an object");
        if (s_[i_] == '}') {
            ++i_;
            v.end = last_pos();
            return true;
        }
        // Keys are compared through an ordered index rather than one by one, so an object of many keys costs
        // n log n comparisons; unlike a hash set it cannot be flooded with crafted colliding keys.
        KeyIndex seen(KeyOrder{&v.object});
        [[maybe_unused]] std::conditional_t<Build, std::monostate, Unbuilt> unbuilt;
        while (true) {
            // Both ways into this line, the opening brace and a comma, have made sure that a byte
            // is left to look at.
            if (s_[i_] != '"') return fail_at_cursor("key must be a string");
            Member* slot;
            if constexpr (Build) {
                slot = &v.object.emplace_back();
            } else {
                // string() appends, and the previous turn may have moved the key away, so it must
                // be emptied first.
                unbuilt.member.key.clear();
                unbuilt.member.value.text.clear();
                slot = &unbuilt.member;
            }
            Member& m = *slot;
            // An outline needs a key only to name a top member or to find a repeated one.
            const bool keep_key = Build || depth == 0 || opt_.reject_duplicate_keys;
            if (!string(keep_key ? &m.key : nullptr)) return false;
            m.key_end = last_pos();
            if (opt_.reject_duplicate_keys) {
                // A refused insert means that an equal key came earlier in this same object. Keys
                // are compared after unescaping.
                bool fresh;
                if constexpr (Build)
                    fresh = seen.insert(v.object.size() - 1).second;
                else
                    fresh = unbuilt.keys.insert(m.key).second;
                if (!fresh) return fail("duplicate field `" + m.key + "`", m.key_end);
            }
            skip_ws();
            if (i_ >= s_.size()) return fail_eof("an object");
            if (s_[i_] != ':') return fail_at_cursor("expected `:`");
            ++i_;
            skip_ws();
            [[maybe_unused]] std::size_t start = i_;
            if constexpr (!Build) {
                // A repeated member of that name starts the list afresh, so the last one counts,
                // even when it is no list and leaves nothing.
                if (depth == 0 && !opt_.outline_items_of.empty() && m.key == opt_.outline_items_of) {
                    in_items_of_ = true;
                    outline_->member_items.clear();
                }
            }
            if (!value(m.value, depth + 1)) return false;
            if constexpr (!Build) {
                if (depth == 0) {
                    // Lowered before the next member, whose list would otherwise be gathered too.
                    in_items_of_ = false;
                    outline_->members.push_back(
                        RawMember{std::move(m.key), m.key_end, s_.substr(start, i_ - start)});
                }
            }
            tell_progress();
            skip_ws();
            if (i_ >= s_.size()) return fail_eof("an object");
            if (s_[i_] == ',') {
                ++i_;
                skip_ws();
                if (i_ >= s_.size()) return fail_eof("a value");
                if (s_[i_] == '}') return fail_at_cursor("trailing comma");
                continue;
            }
            if (s_[i_] == '}') {
                ++i_;
                v.end = last_pos();
                return true;
            }
            return fail_at_cursor("expected `,` or `}`");
        }
    }

    std::string_view s_;
    const ParseOptions& opt_;
    Outline* outline_;
    // Index of the next byte to read.
    std::size_t i_ = 0;
    // Stays 0 without a limit, as the test in value() stops before the increment.
    std::size_t nodes_ = 0;
    std::size_t text_bytes_ = 0;
    std::size_t next_told_ = kProgressEvery;
    bool in_items_of_ = false;  // inside the value of the member named by outline_items_of
    std::size_t line_ = 1;
    // Index of the current line's first byte, from which columns are counted.
    std::size_t line_start_ = 0;
    // Means something only once a reader has returned false.
    Error err_;
};

}  // namespace

std::expected<Value, Error> parse(std::string_view text, const ParseOptions& options) {
    return Parser<true>(text, options).run();
}

// The pieces are views into `text`, so the caller must keep that alive as long as the outline. On
// an error the half-filled outline is dropped.
std::expected<Outline, Error> parse_outline(std::string_view text, const ParseOptions& options) {
    Outline outline;
    auto top = Parser<false>(text, options, &outline).run();
    if (!top) return std::unexpected(std::move(top.error()));
    outline.type = top->type;
    return outline;
}

}  // namespace kavrel::json
