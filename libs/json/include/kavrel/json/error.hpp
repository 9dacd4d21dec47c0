#pragma once

#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "kavrel/json/value.hpp"

namespace kavrel::json {

// A reading failure: the message, and where in the text it happened when the value came from a text.
struct Error {
    std::string message;
    Pos pos;

    // "{message} at line {line} column {column}", or the message alone without a position.
    std::string text() const;
    // Gives the error a position unless it has one.
    Error& at(Pos p) {
        if (pos.line == 0) pos = p;
        return *this;
    }
    bool operator==(const Error&) const = default;
};

// The description of an offending value: null, boolean `true`, integer `5`, floating point `1.5`,
// string "***", sequence, map. A string's text is masked: the reason reaches the user, and a string in the
// wrong place may be a password (a JSON number spells none).
std::string describe(const Value& v);

// Texts of the record readers, shared by every record of the system.
Error invalid_type(const Value& found, std::string_view expected);
Error invalid_value(const Value& found, std::string_view expected);
Error missing_field(std::string_view key);
Error duplicate_field(std::string_view key);
Error unknown_field(std::string_view key, std::span<const std::string_view> expected);
Error unknown_variant(std::string_view tag, std::span<const std::string_view> expected);
Error invalid_length(std::size_t count, std::string_view expected);

// "`a`", "`a` or `b`", "one of `a`, `b`, `c`" (and "there are no fields" style texts for none).
std::string one_of(std::span<const std::string_view> names);

}  // namespace kavrel::json
