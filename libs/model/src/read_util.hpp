#pragma once

// Shared pieces of the record readers: field tables, scalar readers and the two record forms (object and
// array) with the error texts and positions every record uses.

#include <array>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kavrel/json/error.hpp"
#include "kavrel/json/value.hpp"

namespace kavrel::model::detail {

template <class T>
using Result = std::expected<T, json::Error>;
using Status = std::expected<void, json::Error>;

// An error placed at a value's last byte.
inline std::unexpected<json::Error> fail_at(json::Error e, const json::Value& v) {
    return std::unexpected(std::move(e.at(v.end)));
}

Result<std::string> read_string(const json::Value& v);
Result<bool> read_bool(const json::Value& v);
// A non-negative integer up to max; `expected` names the type ("u16", "u32", "u8").
Result<std::uint64_t> read_uint(const json::Value& v, std::uint64_t max, std::string_view expected);
Result<std::vector<std::string>> read_string_list(const json::Value& v);

// Null gives no value; anything else is read by `read`.
template <class T, class F>
Result<std::optional<T>> read_optional(const json::Value& v, F&& read) {
    if (v.is_null()) return std::optional<T>{};
    auto r = read(v);
    if (!r) return std::unexpected(std::move(r.error()));
    return std::optional<T>(std::move(*r));
}

// The shape of a record: its expected text, its keys in declaration order and how it treats the unusual.
struct Shape {
    std::string_view expecting;               // "struct Proxy"
    std::span<const std::string_view> names;  // declaration order
    std::uint32_t required = 0;               // bit i: names[i] must be present
    bool deny_unknown = false;                // unknown keys fail instead of being skipped
    bool short_array_ok = false;              // a short array form leaves the rest to their defaults
};

// Called with the field index and its value; errors without a position are placed at the value's end.
using SetField = std::function<Status(std::size_t, const json::Value&)>;

// Reads an object (or array form) field by field in input order. `skip_elems` leading array elements are
// not fields (a variant's tag). Type errors name shape.expecting.
Status read_record(const json::Value& v, const Shape& shape, const SetField& set, std::size_t skip_elems = 0);

}  // namespace kavrel::model::detail
