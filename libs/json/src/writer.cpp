/*
 * Produces JSON text, piece by piece through Writer or whole from a Value or a Doc. In place of a
 * stack, Writer keeps one flag that says whether the next item needs a comma, so pairing and
 * nesting the calls correctly is up to the caller. Texts that need no escape are copied in one go
 * and the others pass through append_string. Dumping a Value walks the tree with a Writer, while a
 * Doc is dumped by the nlohmann library.
 */
#include "kavrel/json/writer.hpp"

#include <algorithm>
#include <array>
#include <charconv>

#include "kavrel/text/hex.hpp"
#include "kavrel/text/utf8.hpp"

namespace kavrel::json {

namespace {

// The bytes a string literal holds as they are whatever surrounds them: printable ASCII but for the
// quotation mark and the backslash.
constexpr std::array<bool, 256> kPlain = [] {
    std::array<bool, 256> plain{};
    // The rest stays false, so control characters and bytes from 0x80 up take the slower, checked
    // path.
    for (int c = 0x20; c < 0x80; ++c) plain[c] = c != '"' && c != '\\';
    return plain;
}();

}  // namespace

namespace {

bool plain(std::string_view s) {
    // The cast keeps bytes from 0x80 up from becoming negative indices. An empty text counts as
    // plain.
    return std::all_of(s.begin(), s.end(), [](char c) { return kPlain[static_cast<unsigned char>(c)]; });
}

// A plain text in quotation marks, with a comma before it when asked and `after` (or nothing) behind it.
// Most texts (keys, names, hosts) are plain and short, and a long list writes millions of them: those are
// put together on the stack and appended in one step.
void append_plain(std::string& out, bool comma, std::string_view s, char after) {
    char buf[64];
    // Four bytes are set aside for the comma, two quotes and `after`, so a text of 60 bytes still
    // fits and one of 61 does not.
    if (s.size() + 4 > sizeof buf) {
        if (comma) out += ',';
        out += '"';
        out += s;
        out += '"';
        if (after != 0) out += after;
        return;
    }
    char* at = buf;
    if (comma) *at++ = ',';
    *at++ = '"';
    at = std::copy(s.begin(), s.end(), at);
    *at++ = '"';
    if (after != 0) *at++ = after;
    out.append(buf, at);
}

}  // namespace

void append_string(std::string& out, std::string_view s) {
    if (plain(s)) {
        append_plain(out, false, s, 0);
        return;
    }
    if (!text::valid_utf8(s)) {
        // Relies on lossy_utf8 giving valid UTF-8, or this call would come back here again.
        append_string(out, text::lossy_utf8(s));
        return;
    }
    out.push_back('"');
    // Start of the stretch not yet copied; it is flushed whenever a byte needs an escape, and once
    // more at the end.
    std::size_t run = 0;
    for (std::size_t i = 0; i < s.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        if (c >= 0x20 && c != '"' && c != '\\') continue;
        out.append(s.data() + run, i - run);
        run = i + 1;
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\b':
                out += "\\b";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\f':
                out += "\\f";
                break;
            case '\r':
                out += "\\r";
                break;
            default:
                out += "\\u00";
                text::append_hex(out, c);
        }
    }
    out.append(s.data() + run, s.size() - run);
    out.push_back('"');
}

void Writer::separate() {
    if (need_comma_) out_.push_back(',');
    // Set for the next sibling; opening a container and writing a key clear it again.
    need_comma_ = true;
}

Writer& Writer::begin_object() {
    separate();
    out_.push_back('{');
    need_comma_ = false;
    return *this;
}
Writer& Writer::end_object() {
    out_.push_back('}');
    // The closed container is itself an item of its parent, so whatever follows it needs a comma.
    need_comma_ = true;
    return *this;
}
Writer& Writer::begin_array() {
    separate();
    out_.push_back('[');
    need_comma_ = false;
    return *this;
}
Writer& Writer::end_array() {
    out_.push_back(']');
    need_comma_ = true;
    return *this;
}
Writer& Writer::key(std::string_view k) {
    if (plain(k)) {
        // append_plain writes the comma itself, so separate() must not run as well.
        append_plain(out_, need_comma_, k, ':');
    } else {
        separate();
        append_string(out_, k);
        out_.push_back(':');
    }
    // The value belongs right behind the colon. In {"a":1,"b":2} the flag is cleared by each key
    // and set by each number, which puts the one comma before "b".
    need_comma_ = false;
    return *this;
}
Writer& Writer::string(std::string_view s) {
    if (plain(s)) {
        append_plain(out_, need_comma_, s, 0);
        need_comma_ = true;
        return *this;
    }
    separate();
    append_string(out_, s);
    return *this;
}
Writer& Writer::uinteger(std::uint64_t n) {
    separate();
    // Room enough for the longest cases, the 20 digits of 2^64 - 1 and the sign with 19 digits of
    // -2^63, so to_chars cannot fail.
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, n);
    out_.append(buf, r.ptr);
    return *this;
}
Writer& Writer::integer(std::int64_t n) {
    separate();
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, n);
    out_.append(buf, r.ptr);
    return *this;
}
Writer& Writer::boolean(bool b) {
    separate();
    out_ += b ? "true" : "false";
    return *this;
}
Writer& Writer::null() {
    separate();
    out_ += "null";
    return *this;
}
// Appended unchecked: the caller must pass exactly one complete JSON value.
Writer& Writer::raw(std::string_view json) {
    separate();
    out_ += json;
    return *this;
}

std::string dump(const Doc& doc) {
    // An indent of -1 gives a single line, and `replace` puts a replacement character for broken
    // UTF-8 where the default would throw.
    return doc.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string dump_pretty(const Doc& doc) {
    return doc.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
}

namespace {
void write_value(Writer& w, const Value& v) {
    switch (v.type) {
        case Type::Null:
            w.null();
            break;
        case Type::Bool:
            w.boolean(v.boolean);
            break;
        case Type::Int:
            w.integer(v.integer);
            break;
        case Type::Uint:
            w.uinteger(v.uinteger);
            break;
        case Type::Float:
            // Writes the kept spelling and not the double, so 1.50 stays 1.50; a Float must
            // therefore carry its text.
            w.raw(v.text);
            break;
        case Type::String:
            w.string(v.text);
            break;
        case Type::Array:
            w.begin_array();
            for (const auto& item : v.array) write_value(w, item);
            w.end_array();
            break;
        case Type::Object:
            w.begin_object();
            for (const auto& m : v.object) {
                w.key(m.key);
                write_value(w, m.value);
            }
            w.end_object();
            break;
    }
}
}  // namespace

std::string dump(const Value& v) {
    Writer w;
    write_value(w, v);
    return std::move(w).str();
}

Doc to_doc(const Value& v) {
    switch (v.type) {
        case Type::Null:
            return nullptr;
        case Type::Bool:
            return v.boolean;
        case Type::Int:
            return v.integer;
        case Type::Uint:
            return v.uinteger;
        case Type::Float:
            return v.number;
        case Type::String:
            return v.text;
        case Type::Array: {
            Doc a = Doc::array();
            for (const auto& item : v.array) a.push_back(to_doc(item));
            return a;
        }
        case Type::Object: {
            Doc o = Doc::object();
            // Assigning by key lets the last of repeated keys win, whereas Value::find returns the
            // first.
            for (const auto& m : v.object) o[m.key] = to_doc(m.value);
            return o;
        }
    }
    // Reached only for a type that no case names.
    return nullptr;
}

}  // namespace kavrel::json
