/*
 * Turns a command's JSON arguments into typed values or into the text of a refusal. The number
 * readers tell a number outside the range (invalid value) from a wrong type (invalid type). Lists
 * of ids have two paths: one walks parsed values, the other scans the raw text and falls back to
 * the parser for what it cannot take directly. Args chooses between them by key, and its lookup
 * refuses repeated keys on both paths.
 */
#include "kavrel/commands/args.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <limits>
#include <optional>

#include "json_scan.hpp"
#include "kavrel/json/parse.hpp"

namespace kavrel::commands {

std::expected<std::int64_t, json::Error> read_i64(const json::Value& v) {
    if (v.type == json::Type::Int) return v.integer;
    if (v.type == json::Type::Uint) {
        // Compared before the cast: 9223372036854775807 passes, while 9223372036854775808 is
        // refused instead of turning negative.
        if (v.uinteger > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            return std::unexpected(json::invalid_value(v, "i64"));
        return static_cast<std::int64_t>(v.uinteger);
    }
    return std::unexpected(json::invalid_type(v, "i64"));
}

std::expected<std::uint32_t, json::Error> read_u32(const json::Value& v) {
    if (v.type == json::Type::Uint) {
        if (v.uinteger > std::numeric_limits<std::uint32_t>::max())
            return std::unexpected(json::invalid_value(v, "u32"));
        return static_cast<std::uint32_t>(v.uinteger);
    }
    // Every Int is refused here as out of range, so a number is accepted only when the parser
    // delivers it as Uint.
    if (v.type == json::Type::Int) return std::unexpected(json::invalid_value(v, "u32"));
    return std::unexpected(json::invalid_type(v, "u32"));
}

std::expected<std::uint64_t, json::Error> read_u64(const json::Value& v) {
    if (v.type == json::Type::Uint) return v.uinteger;
    if (v.type == json::Type::Int) return std::unexpected(json::invalid_value(v, "u64"));
    return std::unexpected(json::invalid_type(v, "u64"));
}

std::expected<bool, json::Error> read_bool(const json::Value& v) {
    if (v.type == json::Type::Bool) return v.boolean;
    return std::unexpected(json::invalid_type(v, "a boolean"));
}

std::expected<std::string, json::Error> read_string(const json::Value& v) {
    if (v.type == json::Type::String) return v.text;
    return std::unexpected(json::invalid_type(v, "a string"));
}

std::expected<std::vector<std::int64_t>, json::Error> read_i64_list(const json::Value& v) {
    if (v.type != json::Type::Array) return std::unexpected(json::invalid_type(v, "a sequence"));
    std::vector<std::int64_t> out;
    out.reserve(v.array.size());
    for (const auto& item : v.array) {
        auto n = read_i64(item);
        if (!n) return std::unexpected(n.error());
        out.push_back(*n);
    }
    return out;
}

std::expected<std::vector<std::int64_t>, json::Error> read_id_list(std::string_view text) {
    std::string_view inner;
    // Text that array_inner turns down is parsed whole, so its refusal is the one read_i64_list
    // gives.
    if (!array_inner(text, inner)) {
        auto v = json::parse(text);
        if (!v) return std::unexpected(v.error());
        return read_i64_list(*v);
    }
    std::vector<std::int64_t> out;
    // "1,2,3" has 5 bytes and reserves 5 / 2 + 1 = 3 places, so the vector does not grow while ids
    // are added; growing would hold the old and the new buffer at once and break the kIdListCost
    // bound.
    out.reserve(inner.size() / 2 + 1);  // an id is at least one digit and a comma
    std::optional<json::Error> bad;
    each_item(inner, [&](std::string_view piece) {
        std::int64_t n = 0;
        auto [at, ec] = std::from_chars(piece.data(), piece.data() + piece.size(), n);
        // The number must fill the whole piece: for "1.5" the conversion succeeds with 1 but stops
        // at the point, so the piece goes to the parser below.
        if (ec == std::errc() && at == piece.data() + piece.size() && !piece.empty()) {
            out.push_back(n);
            return true;
        }
        // Anything but a plain id is read as a value, for the reader's own reason.
        auto v = json::parse(piece);
        // A parse error is put into the same type as a reader's refusal, so both end up in bad.
        auto id = v ? read_i64(*v) : std::expected<std::int64_t, json::Error>(std::unexpected(v.error()));
        if (!id) bad = id.error();
        if (id) out.push_back(*id);
        return id.has_value();
    });
    if (bad) return std::unexpected(*bad);
    return out;
}

std::expected<std::vector<std::int64_t>, std::string> Args::ids(std::string_view key) const {
    if (ids_ == nullptr || ids_->key != key) return required(key, read_i64_list);
    // The value found is not used; the lookup is made only to refuse a key given twice.
    if (auto found = find(key); !found) return std::unexpected(std::move(found.error()));
    if (!ids_->present) return std::unexpected(missing(key));
    if (!ids_->ids) return std::unexpected(invalid(key, ids_->ids.error()));
    // This empties the list behind the pointer although the method is const, so a command must ask
    // for its ids only once.
    return std::move(*ids_->ids);
}

// The pointer returned leads into the argument object and is valid only as long as that object
// lives.
std::expected<const json::Value*, std::string> Args::find(std::string_view key) const {
    // Without an object there are no keys: required then reports a missing key and optional gives
    // nullopt.
    if (!args_.is_object()) return nullptr;
    const json::Value* first = nullptr;
    for (const auto& m : args_.object) {
        if (m.key != key) continue;
        // The loop runs on after the first match to reach this check; for {"id":1,"id":2} the
        // error carries the position of the second key.
        if (first != nullptr) return std::unexpected(invalid(key, json::duplicate_field(key).at(m.key_end)));
        first = &m.value;
    }
    return first;
}

std::string invalid_args(std::string_view command, const json::Error& reason) {
    return fmt::format("invalid args for command `{}`: {}", command, reason.text());
}

std::string Args::missing(std::string_view key) const {
    return fmt::format("command {} missing required key {}", command_, key);
}

std::string Args::invalid(std::string_view key, const json::Error& reason) const {
    return fmt::format("invalid args `{}` for command `{}`: {}", key, command_, reason.text());
}

}  // namespace kavrel::commands
