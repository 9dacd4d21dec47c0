// Reading of the proxy records, field by field from the tables in records.hpp. Unknown keys are skipped; a
// repeated key, a missing required key or a value of the wrong type fails the whole read. Errors from inside
// a tagged variant's body carry no position; the record holding the variant places them at the variant's end.
#include "kavrel/json/parse.hpp"
#include "kavrel/model/proxy_json.hpp"
#include "records.hpp"

namespace kavrel::model {

using json::Value;
using namespace detail;

namespace {

// Stores a read value into a member, or passes the error on.
template <class T, class R>
Status put(T& member, R&& r) {
    // On an error the member keeps its old value. The value read need only be assignable to T,
    // which lets one helper fill both plain and Boxed members.
    if (!r) return std::unexpected(std::move(r.error()));
    member = std::move(*r);
    return {};
}

Result<std::vector<std::uint8_t>> read_bytes(const Value& v) {
    if (!v.is_array()) return fail_at(json::invalid_type(v, "a sequence"), v);
    std::vector<std::uint8_t> out;
    for (const auto& e : v.array) {
        // The limit of 255 is what makes the narrowing cast below lossless. The first bad element
        // fails the whole list.
        auto b = read_uint(e, 255, "u8");
        if (!b) return std::unexpected(std::move(b.error()));
        out.push_back(static_cast<std::uint8_t>(*b));
    }
    return out;
}

// The tag: a name of the table, or an index into it.
Result<std::size_t> read_tag(const Value& v, std::span<const std::string_view> tags,
                             std::string_view index_text) {
    // Names are compared exactly, case included, and the position in the table becomes the variant
    // index.
    if (v.is_string()) {
        for (std::size_t i = 0; i < tags.size(); ++i)
            if (tags[i] == v.text) return i;
        return fail_at(json::unknown_variant(v.text, tags), v);
    }
    // Only an unsigned number can be an index; one past the table is an invalid value, while other
    // types are an invalid type.
    if (v.type == json::Type::Uint) {
        if (v.uinteger < tags.size()) return static_cast<std::size_t>(v.uinteger);
        return fail_at(json::invalid_value(v, index_text), v);
    }
    return fail_at(json::invalid_type(v, "variant identifier"), v);
}

template <class V, std::size_t I>
Result<V> read_alternative(const Value& v, std::size_t skip) {
    // skip is the number of leading array elements that do not belong to the body.
    auto r = read_fields<std::variant_alternative_t<I, V>>(v, skip);
    if (!r) return std::unexpected(std::move(r.error()));
    return V(std::in_place_index<I>, std::move(*r));
}

// The body reader of each alternative, by tag index.
template <class V>
constexpr auto kAlternatives = []<std::size_t... I>(std::index_sequence<I...>) {
    // Builds one reader per alternative at compile time, so the run-time tag can pick a static
    // type: tag index 1 of Transport calls the Grpc reader. A new alternative gets its entry here
    // by itself, but the tag table must list its name at the same index.
    return std::array<Result<V> (*)(const Value&, std::size_t), sizeof...(I)>{&read_alternative<V, I>...};
}(std::make_index_sequence<std::variant_size_v<V>>{});

// An internally tagged object or array: the tag first, wherever it stands, then the chosen alternative's
// body.
template <class V>
Result<V> read_tagged(const Value& v, std::string_view expecting, std::string_view index_text) {
    std::optional<std::size_t> tag;
    if (v.is_object()) {
        // The whole object is scanned before any body field is read, because the tag may stand
        // last. A repeated "type" is therefore reported ahead of errors in the body.
        for (const auto& m : v.object) {
            if (m.key != "type") continue;
            if (tag) return std::unexpected(std::move(json::duplicate_field("type").at(m.key_end)));
            auto t = read_tag(m.value, kTags<V>, index_text);
            if (!t) return std::unexpected(std::move(t.error()));
            tag = *t;
        }
        if (!tag) return fail_at(json::missing_field("type"), v);
    } else if (v.is_array()) {
        // In the array form the tag can only be the first element.
        if (v.array.empty()) return fail_at(json::missing_field("type"), v);
        auto t = read_tag(v.array[0], kTags<V>, index_text);
        if (!t) return std::unexpected(std::move(t.error()));
        tag = *t;
    } else {
        return fail_at(json::invalid_type(v, expecting), v);
    }
    // An array body starts after the tag, hence skip 1; an object's fields are found by key and
    // need no skip.
    auto r = kAlternatives<V>[*tag](v, v.is_array() ? 1 : 0);
    // Clears the position of body errors only; tag errors have already been returned above as they
    // are.
    if (!r) r.error().pos = {};
    return r;
}

}  // namespace

namespace detail {

// These overloads are picked by the type of the member to fill. Each stores the value and returns
// an empty Status, or passes the error on; a new member type needs an overload of its own.
Status read_value(std::string& out, const Value& v) {
    return put(out, read_string(v));
}

Status read_value(Indirect<std::string>& out, const Value& v) {
    return read_value(*out, v);
}

Status read_value(std::optional<std::string>& out, const Value& v) {
    return put(out, read_optional<std::string>(v, read_string));
}

Status read_value(Boxed<std::string>& out, const Value& v) {
    return put(out, read_optional<std::string>(v, read_string));
}

Status read_value(bool& out, const Value& v) {
    return put(out, read_bool(v));
}

Status read_value(std::uint16_t& out, const Value& v) {
    // The limit matches the target type, so the cast cannot cut off bits: 65536 is an error, not
    // port 0.
    auto r = read_uint(v, 0xFFFF, "u16");
    if (!r) return std::unexpected(std::move(r.error()));
    out = static_cast<std::uint16_t>(*r);
    return {};
}

Status read_value(std::uint32_t& out, const Value& v) {
    auto r = read_uint(v, 0xFFFFFFFFu, "u32");
    if (!r) return std::unexpected(std::move(r.error()));
    out = static_cast<std::uint32_t>(*r);
    return {};
}

Status read_value(std::optional<std::uint32_t>& out, const Value& v) {
    if (v.is_null()) {
        out.reset();
        return {};
    }
    // emplace puts a 0 in place and the plain overload fills it. After a failure the 0 remains, so
    // the member must not be used then.
    return read_value(out.emplace(), v);
}

Status read_value(std::vector<std::string>& out, const Value& v) {
    return put(out, read_string_list(v));
}

Status read_value(Boxed<std::vector<std::uint8_t>>& out, const Value& v) {
    return put(out, read_optional<std::vector<std::uint8_t>>(v, read_bytes));
}

Status read_value(std::optional<Reality>& out, const Value& v) {
    return put(out, read_optional<Reality>(v, read_reality));
}

Status read_value(Boxed<Tls>& out, const Value& v) {
    return put(out, read_optional<Tls>(v, read_tls));
}

Status read_value(Indirect<Tls>& out, const Value& v) {
    // Unlike the Boxed form, null does not mean absent here; it goes to read_tls like any other
    // value.
    auto r = read_tls(v);
    if (!r) return std::unexpected(std::move(r.error()));
    *out = std::move(*r);
    return {};
}

Status read_value(Boxed<Transport>& out, const Value& v) {
    return put(out, read_optional<Transport>(v, read_transport));
}

Status read_value(Protocol& out, const Value& v) {
    // Leads a proxy's protocol field back into read_tagged, whose chosen alternative is again read
    // member by member through these overloads.
    return put(out, read_protocol(v));
}

}  // namespace detail

std::expected<Reality, json::Error> read_reality(const Value& v) {
    return read_fields<Reality>(v);
}

std::expected<Tls, json::Error> read_tls(const Value& v) {
    return read_fields<Tls>(v);
}

std::expected<Transport, json::Error> read_transport(const Value& v) {
    // The 4 is written by hand and must follow the number of alternatives. It appears in the error
    // text only, as read_tag checks against the tag table's size; the same goes for the 9 below.
    return read_tagged<Transport>(v, "internally tagged enum Transport", "variant index 0 <= i < 4");
}

std::expected<Protocol, json::Error> read_protocol(const Value& v) {
    return read_tagged<Protocol>(v, "internally tagged enum Protocol", "variant index 0 <= i < 9");
}

std::expected<Proxy, json::Error> read_proxy(const Value& v) {
    return read_fields<Proxy>(v);
}

std::expected<Proxy, json::Error> parse_proxy(std::string_view text) {
    // The text is parsed in full before any field is looked at, so a syntax error near the end
    // wins over a wrong field before it.
    auto v = json::parse(text);
    if (!v) return std::unexpected(std::move(v.error()));
    return read_proxy(*v);
}

std::expected<Protocol, json::Error> parse_protocol(std::string_view text) {
    auto v = json::parse(text);
    if (!v) return std::unexpected(std::move(v.error()));
    return read_protocol(*v);
}

}  // namespace kavrel::model
