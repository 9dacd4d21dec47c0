/*
 * Checks parsed JSON values against the type a record wants and turns mismatches into errors that
 * carry a position. The scalar readers handle one value each, while read_record walks a whole
 * object or array and hands each field to the caller's callback by index. It knows nothing of the
 * target struct: the Shape supplies the names and the required bits. Reading stops at the first
 * failure, by which time earlier fields have already been set.
 */
#include "read_util.hpp"

#include <fmt/format.h>

namespace kavrel::model::detail {

Result<std::string> read_string(const json::Value& v) {
    if (!v.is_string()) return fail_at(json::invalid_type(v, "a string"), v);
    return v.text;
}

Result<bool> read_bool(const json::Value& v) {
    if (v.type != json::Type::Bool) return fail_at(json::invalid_type(v, "a boolean"), v);
    return v.boolean;
}

// With a max of 65535, 70000 is an invalid value, while a string is an invalid type. A Type::Int
// value is refused whatever its size, and as a wrong value rather than a wrong type.
Result<std::uint64_t> read_uint(const json::Value& v, std::uint64_t max, std::string_view expected) {
    switch (v.type) {
        case json::Type::Uint:
            if (v.uinteger > max) return fail_at(json::invalid_value(v, expected), v);
            return v.uinteger;
        case json::Type::Int:
            return fail_at(json::invalid_value(v, expected), v);
        default:
            return fail_at(json::invalid_type(v, expected), v);
    }
}

Result<std::vector<std::string>> read_string_list(const json::Value& v) {
    if (!v.is_array()) return fail_at(json::invalid_type(v, "a sequence"), v);
    std::vector<std::string> out;
    out.reserve(v.array.size());
    for (const auto& e : v.array) {
        auto s = read_string(e);
        if (!s) return std::unexpected(std::move(s.error()));
        out.push_back(std::move(*s));
    }
    return out;
}

namespace {

std::string elements(std::size_t n) {
    return n == 1 ? "1 element" : fmt::format("{} elements", n);
}

Status set_at(const SetField& set, std::size_t i, const json::Value& v) {
    auto r = set(i, v);
    if (!r) return fail_at(std::move(r.error()), v);
    return {};
}

}  // namespace

Status read_record(const json::Value& v, const Shape& shape, const SetField& set, std::size_t skip_elems) {
    const std::size_t n = shape.names.size();
    if (v.is_array()) {
        // The min keeps the unsigned subtraction from wrapping: skipping 1 element of an empty
        // array gives 0.
        std::size_t count = v.array.size() - std::min(skip_elems, v.array.size());
        for (std::size_t i = 0; i < n; ++i) {
            // The required bits are not consulted for arrays. With four fields and two elements,
            // fields 0 and 1 are set and then length 2 is reported, unless short arrays are
            // allowed.
            if (i >= count) {
                if (shape.short_array_ok) return {};
                return fail_at(
                    json::invalid_length(i, fmt::format("{} with {}", shape.expecting, elements(n))), v);
            }
            if (auto r = set_at(set, i, v.array[skip_elems + i]); !r) return r;
        }
        // Surplus elements are reported only after all fields have been read, so a bad field wins
        // over a bad length.
        if (count > n) return fail_at(json::invalid_length(count, elements(n) + " in sequence"), v);
        return {};
    }
    if (!v.is_object()) return fail_at(json::invalid_type(v, shape.expecting), v);

    // One bit per name, which limits a shape to 32 names.
    std::uint32_t seen = 0;
    for (const auto& m : v.object) {
        std::size_t i = 0;
        while (i < n && shape.names[i] != m.key) ++i;
        // Skipped unknown keys never reach the duplicate check, so they may repeat.
        if (i == n) {
            if (shape.deny_unknown)
                return std::unexpected(std::move(json::unknown_field(m.key, shape.names).at(m.key_end)));
            continue;
        }
        if (seen & (1u << i)) return std::unexpected(std::move(json::duplicate_field(m.key).at(m.key_end)));
        seen |= 1u << i;
        if (auto r = set_at(set, i, m.value); !r) return r;
    }
    // Runs after the whole object, so a bad value is reported before a missing key. Only the first
    // missing key in declaration order is named.
    for (std::size_t i = 0; i < n; ++i)
        if ((shape.required & (1u << i)) && !(seen & (1u << i)))
            return fail_at(json::missing_field(shape.names[i]), v);
    return {};
}

}  // namespace kavrel::model::detail
