#include "kavrel/json/error.hpp"

#include <charconv>
#include <fmt/format.h>

namespace kavrel::json {

std::string Error::text() const {
    if (pos.line == 0) return message;
    return fmt::format("{} at line {} column {}", message, pos.line, pos.column);
}

namespace {

// Shortest text that reads back to the same double, in positional notation, always with a decimal point.
std::string float_text(double d) {
    char buf[512];
    auto r = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::fixed);
    std::string s(buf, r.ptr);
    if (s.find('.') == std::string::npos && s.find("inf") == std::string::npos &&
        s.find("nan") == std::string::npos)
        s += ".0";
    return s;
}

}  // namespace

std::string describe(const Value& v) {
    switch (v.type) {
        case Type::Null: return "null";
        case Type::Bool: return v.boolean ? "boolean `true`" : "boolean `false`";
        case Type::Int: return fmt::format("integer `{}`", v.integer);
        case Type::Uint: return fmt::format("integer `{}`", v.uinteger);
        case Type::Float: return fmt::format("floating point `{}`", float_text(v.number));
        case Type::String: return fmt::format("string \"{}\"", v.text);
        case Type::Array: return "sequence";
        case Type::Object: return "map";
    }
    return "value";
}

Error invalid_type(const Value& found, std::string_view expected) {
    return Error{fmt::format("invalid type: {}, expected {}", describe(found), expected), {}};
}

Error invalid_value(const Value& found, std::string_view expected) {
    return Error{fmt::format("invalid value: {}, expected {}", describe(found), expected), {}};
}

Error missing_field(std::string_view key) { return Error{fmt::format("missing field `{}`", key), {}}; }

Error duplicate_field(std::string_view key) { return Error{fmt::format("duplicate field `{}`", key), {}}; }

std::string one_of(std::span<const std::string_view> names) {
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
