/*
 * Parses a reconnect marker, a proxy id with a time, and decides whether it is recent enough to
 * act on. The text may be an object with the keys proxyId and at, or an array of the two in that
 * order; other input gives an empty result.
 */
#include "kavrel/core/startup/reconnect.hpp"

#include <limits>

#include "kavrel/json/parse.hpp"

namespace kavrel::core {

namespace {

std::optional<std::int64_t> as_i64(const json::Value& v) {
    if (v.type == json::Type::Int) return v.integer;
    if (v.type == json::Type::Uint && v.uinteger <= std::uint64_t(std::numeric_limits<std::int64_t>::max()))
        return static_cast<std::int64_t>(v.uinteger);
    return std::nullopt;
}

std::optional<std::uint64_t> as_u64(const json::Value& v) {
    // A negative time is not of the unsigned type, so it makes the marker invalid.
    if (v.type == json::Type::Uint) return v.uinteger;
    return std::nullopt;
}

std::optional<Reconnect> from(const json::Value* id, const json::Value* at) {
    if (id == nullptr || at == nullptr) return std::nullopt;
    auto i = as_i64(*id);
    auto a = as_u64(*at);
    if (!i || !a) return std::nullopt;
    return Reconnect{*i, *a};
}

}  // namespace

std::optional<Reconnect> parse_reconnect(std::string_view text) {
    json::ParseOptions options;
    options.reject_duplicate_keys = true;
    options.max_bytes = 4096;
    auto doc = json::parse(text, options);
    if (!doc) return std::nullopt;
    if (doc->is_object()) return from(doc->find("proxyId"), doc->find("at"));
    // [12, 1700000000] means proxy 12 at second 1700000000.
    if (doc->is_array() && doc->array.size() == 2) return from(&doc->array[0], &doc->array[1]);
    return std::nullopt;
}

bool reconnect_fresh(const Reconnect& marker, std::uint64_t now) {
    // The first test rejects a marker from the future and also keeps the unsigned subtraction from
    // wrapping to a huge age.
    return marker.at <= now && now - marker.at <= kReconnectFreshSecs;
}

}  // namespace kavrel::core
