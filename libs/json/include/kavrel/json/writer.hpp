#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "kavrel/json/value.hpp"

namespace kavrel::json {

// Appends a JSON string literal: quotation mark, backslash and the short escapes \b \t \n \f \r escaped,
// other control characters as \u00xx in lower case, everything else (U+007F, "/", non-ASCII) unchanged; bytes
// that are not UTF-8 become U+FFFD, so every text written is valid JSON.
void append_string(std::string& out, std::string_view s);

// A compact streaming writer that keeps the order in which members are written (records with a fixed form).
class Writer {
  public:
    Writer() = default;
    // Writes after the text already in out (its capacity kept), as if the output began there.
    explicit Writer(std::string out) : out_(std::move(out)) {}

    Writer& begin_object();
    Writer& end_object();
    Writer& begin_array();
    Writer& end_array();
    Writer& key(std::string_view k);
    Writer& string(std::string_view s);
    Writer& uinteger(std::uint64_t n);
    Writer& integer(std::int64_t n);
    Writer& boolean(bool b);
    Writer& null();
    // The value, or null when there is none.
    Writer& string_or_null(const std::optional<std::string>& s) { return s ? string(*s) : null(); }
    Writer& uinteger_or_null(const std::optional<std::uint64_t>& n) { return n ? uinteger(*n) : null(); }
    Writer& integer_or_null(const std::optional<std::int64_t>& n) { return n ? integer(*n) : null(); }
    Writer& boolean_or_null(const std::optional<bool>& b) { return b ? boolean(*b) : null(); }
    // An already written JSON text, placed as one value.
    Writer& raw(std::string_view json);
    // Room for a long output written at once (a whole list), so it is not copied while it grows.
    void reserve(std::size_t bytes) { out_.reserve(bytes); }

    const std::string& str() const& { return out_; }
    std::string str() && { return std::move(out_); }

  private:
    void separate();
    std::string out_;
    bool need_comma_ = false;
};

// Documents the programs build: objects whose keys come out in ascending byte order.
using Doc = nlohmann::json;

// Compact text of a built document, keys sorted.
std::string dump(const Doc& doc);
// Indented text of a built document (two blanks), keys sorted.
std::string dump_pretty(const Doc& doc);

// Compact text of a parsed value, members in their order.
std::string dump(const Value& v);
// A parsed value as a built document (keys then sort; the last of repeated keys wins).
Doc to_doc(const Value& v);

}  // namespace kavrel::json
