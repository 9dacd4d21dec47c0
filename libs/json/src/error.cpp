/*
 * Builds the messages for JSON that does not have the form a reader expects. The builder functions
 * return errors without a position; one can be added later with at, and text then appends it to
 * the message. Complaints about a value describe what was found through describe, and those about
 * an unknown name list the accepted ones through one_of.
 */
#include "kavrel/json/error.hpp"

#include <fmt/format.h>
#include <charconv>

namespace kavrel::json {

std::string Error::text() const {
    if (pos.line == 0) return message;
    return fmt::format("{} at line {} column {}", message, pos.line, pos.column);
}

namespace {

// Shortest digits that read back to the same double, written positionally (no exponent) with a decimal
// point, the way the texts this reader copies print floats: 1e20 is "100000000000000000000.0".
std::string float_text(double d) {
    // The longest shortest-form double takes 24 characters, as in -1.7976931348623157e+308, so the
    // conversion cannot run out of room and its error code is not looked at.
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
    std::string sci(buf, r.ptr);
    // Must come before the exponent is looked for, as inf and nan have none.
    if (sci.find_first_of("in") != std::string::npos) return sci;  // inf, nan: not from JSON text
    std::string sign;
    if (sci[0] == '-') {
        sign = "-";
        sci.erase(0, 1);
    }
    auto e = sci.find('e');
    // The exponent is written with its sign, as in 1e+20, and stoi accepts the leading plus.
    int exp = std::stoi(sci.substr(e + 1));
    std::string digits;
    for (char c : sci.substr(0, e))
        if (c != '.') digits += c;
    // value = 0.digits * 10^(exp + 1)
    int point = exp + 1;
    std::string out;
    // All digits lie after the point: 0.00125 is 1.25e-03, so digits are 125 and point is -2,
    // which gives two zeros and 0.00125.
    if (point <= 0) {
        out = "0." + std::string(static_cast<std::size_t>(-point), '0') + digits;
    } else if (static_cast<std::size_t>(point) >= digits.size()) {
        // All digits lie before the point: 1e20 has the single digit 1 and point 21, so 20 zeros
        // follow. Zero also comes here, with digit 0 and point 1, and reads 0.0.
        out = digits + std::string(static_cast<std::size_t>(point) - digits.size(), '0') + ".0";
    } else {
        // The point falls inside the digits: 12.5 has digits 125 and point 2.
        out = digits.substr(0, static_cast<std::size_t>(point)) + "." +
              digits.substr(static_cast<std::size_t>(point));
    }
    return sign + out;
}

}  // namespace

std::string describe(const Value& v) {
    switch (v.type) {
        case Type::Null:
            return "null";
        case Type::Bool:
            return v.boolean ? "boolean `true`" : "boolean `false`";
        case Type::Int:
            return fmt::format("integer `{}`", v.integer);
        case Type::Uint:
            return fmt::format("integer `{}`", v.uinteger);
        case Type::Float:
            return fmt::format("floating point `{}`", float_text(v.number));
        case Type::String:
            return "string \"***\"";
        case Type::Array:
            return "sequence";
        case Type::Object:
            return "map";
    }
    // Reached only when type holds none of the enumerators, since each of them returns above.
    return "value";
}

Error invalid_type(const Value& found, std::string_view expected) {
    // A Uint 5 where "a string" is expected reads: invalid type: integer 5, expected a string,
    // with the 5 in backquotes.
    return Error{fmt::format("invalid type: {}, expected {}", describe(found), expected), {}};
}

Error invalid_value(const Value& found, std::string_view expected) {
    return Error{fmt::format("invalid value: {}, expected {}", describe(found), expected), {}};
}

Error missing_field(std::string_view key) {
    return Error{fmt::format("missing field `{}`", key), {}};
}

Error duplicate_field(std::string_view key) {
    return Error{fmt::format("duplicate field `{}`", key), {}};
}

std::string one_of(std::span<const std::string_view> names) {
    // Seen only by direct callers, because unknown_field and unknown_variant handle an empty list
    // before calling.
    if (names.empty()) return "nothing";
    if (names.size() == 1) return fmt::format("`{}`", names[0]);
    if (names.size() == 2) return fmt::format("`{}` or `{}`", names[0], names[1]);
    std::string s = "one of ";
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i) s += ", ";
        s += fmt::format("`{}`", names[i]);
    }
    return s;
}

Error unknown_field(std::string_view key, std::span<const std::string_view> expected) {
    // Without this branch an empty list would read "expected nothing".
    if (expected.empty()) return Error{fmt::format("unknown field `{}`, there are no fields", key), {}};
    return Error{fmt::format("unknown field `{}`, expected {}", key, one_of(expected)), {}};
}

Error unknown_variant(std::string_view tag, std::span<const std::string_view> expected) {
    if (expected.empty()) return Error{fmt::format("unknown variant `{}`, there are no variants", tag), {}};
    return Error{fmt::format("unknown variant `{}`, expected {}", tag, one_of(expected)), {}};
}

Error invalid_length(std::size_t count, std::string_view expected) {
    return Error{fmt::format("invalid length {}, expected {}", count, expected), {}};
}

}  // namespace kavrel::json
