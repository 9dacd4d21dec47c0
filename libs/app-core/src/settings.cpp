/*
 * Converts the settings record to and from JSON through one table, so reading, saving and the
 * page's answer share the same keys. Each row of kFields joins a key to a reader, which checks the
 * JSON type and fills the member, and to a getter, which wraps the member in a FieldValue.
 * from_json walks the document and looks up each key, while to_json and write walk the table and
 * visit the values. load turns a failure into defaults; parse_settings and save report it.
 */
#include "kavrel/core/settings.hpp"
#include "kavrel/platform/read_file.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <fstream>
#include <iterator>
#include <span>
#include <type_traits>
#include <variant>

#include "kavrel/json/parse.hpp"
#include "kavrel/model/routing_json.hpp"
#include "kavrel/runner/write_config.hpp"

namespace kavrel::core {

namespace {

using Result = std::expected<void, json::Error>;

Result read_bool(const json::Value& v, bool& out) {
    if (v.type != json::Type::Bool) return std::unexpected(json::invalid_type(v, "a boolean"));
    out = v.boolean;
    return {};
}

Result read_string(const json::Value& v, std::string& out) {
    if (!v.is_string()) return std::unexpected(json::invalid_type(v, "a string"));
    out = v.text;
    return {};
}

Result read_opt_string(const json::Value& v, std::optional<std::string>& out) {
    if (v.is_null()) {
        out.reset();
        return {};
    }
    if (!v.is_string()) return std::unexpected(json::invalid_type(v, "a string or null"));
    out = v.text;
    return {};
}

// A word of a table of names in the order of the enum's values.
template <class E, std::size_t N>
Result read_word(const json::Value& v, const std::array<std::string_view, N>& names, E& out) {
    if (!v.is_string()) return std::unexpected(json::invalid_type(v, "a string"));
    // The match is exact, including case: "Light" is not "light" and is reported as an unknown
    // variant.
    auto it = std::find(names.begin(), names.end(), v.text);
    if (it == names.end()) return std::unexpected(json::unknown_variant(v.text, names));
    // The position is the enum value: "dark" is at index 2 of kThemes, so it becomes the Theme
    // whose value is 2.
    out = static_cast<E>(it - names.begin());
    return {};
}

// The IPv6 and DNS choices share their names with the pipe (ipc::kIpv6ChoiceNames, model::kDnsChoiceNames).
constexpr std::array<std::string_view, 2> kModes = {"tun", "systemProxy"};
// Reading and to_name both rely on these positions. A new enum value needs its name at the same
// index, because to_name does not check the range.
constexpr std::array<std::string_view, 3> kThemes = {"system", "light", "dark"};
constexpr std::array<std::string_view, 2> kOrders = {"sequential", "random"};

Result read_mode(const json::Value& v, ConnMode& out) {
    return read_word(v, kModes, out);
}
Result read_ipv6(const json::Value& v, Ipv6Choice& out) {
    return read_word(v, ipc::kIpv6ChoiceNames, out);
}
Result read_dns(const json::Value& v, DnsChoice& out) {
    return read_word(v, model::kDnsChoiceNames, out);
}
Result read_theme(const json::Value& v, Theme& out) {
    return read_word(v, kThemes, out);
}
Result read_order(const json::Value& v, RotateOrder& out) {
    return read_word(v, kOrders, out);
}

// The parser has two integer types, so both are accepted. An unsigned value above INT64_MAX would
// not fit the id and is refused as a wrong type.
Result read_proxy_id(const json::Value& v, std::optional<std::int64_t>& out) {
    if (v.is_null()) {
        out.reset();
    } else if (v.type == json::Type::Int) {
        out = v.integer;
    } else if (v.type == json::Type::Uint && v.uinteger <= static_cast<std::uint64_t>(INT64_MAX)) {
        out = static_cast<std::int64_t>(v.uinteger);
    } else {
        return std::unexpected(json::invalid_type(v, "i64 or null"));
    }
    return {};
}

// Checks only that the number fits 32 bits. A value of 0 or 5000 is stored as it stands, and
// rotation_interval brings it into range when the timer is armed.
Result read_minutes(const json::Value& v, std::uint32_t& out) {
    if (v.type != json::Type::Uint || v.uinteger > 0xFFFFFFFFull)
        return std::unexpected(json::invalid_type(v, "u32"));
    out = static_cast<std::uint32_t>(v.uinteger);
    return {};
}

// A bad routing alone falls back to the default; the rest of the document stands.
Result read_routing(const json::Value& v, model::Routing& out) {
    // Set first, so it remains when either reading or normalizing fails. The function returns
    // success in both cases, which keeps from_json from rejecting the whole document.
    out = model::Routing::make_default();
    if (auto r = model::read_routing(v))
        if (auto n = r->normalize()) out = std::move(*n);
    return {};
}

// A field's value as the file and the page's answer both write it.
using FieldValue = std::variant<bool, std::uint32_t, std::string_view, std::optional<std::int64_t>,
                                std::optional<std::string_view>, const model::Routing*>;

FieldValue value_of(bool b) {
    return b;
}
FieldValue value_of(std::uint32_t n) {
    return n;
}
// The view borrows the member's characters. A FieldValue must therefore be used up while the
// Settings it came from is alive and unchanged.
FieldValue value_of(const std::string& s) {
    return std::string_view(s);
}
FieldValue value_of(const std::optional<std::int64_t>& n) {
    return n;
}
FieldValue value_of(const std::optional<std::string>& s) {
    // Keeps an unset string apart from an empty one: the first is written as null, the second as
    // "".
    return s ? std::optional<std::string_view>(*s) : std::nullopt;
}
FieldValue value_of(const model::Routing& r) {
    // A pointer spares a copy of the routing and gives it its own alternative in the variant, by
    // which the visitors recognize it.
    return &r;
}
template <class E>
    requires std::is_enum_v<E>
FieldValue value_of(E e) {
    return to_name(e);
}

// One key of the record: how its value is read and what is written for it.
struct Field {
    // Both function pointers work on a whole Settings, so rows for members of different types can
    // share one array.
    std::string_view key;
    Result (*read)(const json::Value& v, Settings& s);
    FieldValue (*value)(const Settings& s);
};

// Member and reader are template arguments, so each pair becomes an ordinary function without
// captures, whose address can be stored in the constexpr table.
template <auto Member, auto Read>
Result read_member(const json::Value& v, Settings& s) {
    return Read(v, s.*Member);
}
template <auto Member>
FieldValue member_value(const Settings& s) {
    return value_of(s.*Member);
}
template <auto Member, auto Read>
constexpr Field field(std::string_view key) {
    return {key, &read_member<Member, Read>, &member_value<Member>};
}

// In declaration order, which the page's answer keeps (the file's keys come out sorted).
constexpr Field kFields[] = {
    field<&Settings::mode, read_mode>("mode"),
    field<&Settings::ipv6, read_ipv6>("ipv6"),
    field<&Settings::bypass_lan, read_bool>("bypassLan"),
    field<&Settings::dns, read_dns>("dns"),
    field<&Settings::kill_switch, read_bool>("killSwitch"),
    field<&Settings::autostart, read_bool>("autostart"),
    field<&Settings::auto_connect, read_bool>("autoConnect"),
    field<&Settings::last_proxy_id, read_proxy_id>("lastProxyId"),
    field<&Settings::theme, read_theme>("theme"),
    field<&Settings::language, read_string>("language"),
    field<&Settings::last_seen_version, read_opt_string>("lastSeenVersion"),
    field<&Settings::auto_check_update, read_bool>("autoCheckUpdate"),
    field<&Settings::rotate_enabled, read_bool>("rotateEnabled"),
    field<&Settings::rotate_minutes, read_minutes>("rotateMinutes"),
    field<&Settings::rotate_group, read_opt_string>("rotateGroup"),
    field<&Settings::rotate_order, read_order>("rotateOrder"),
    field<&Settings::rotate_skip_dead, read_bool>("rotateSkipDead"),
    field<&Settings::rotate_use_ip_link, read_bool>("rotateUseIpLink"),
    field<&Settings::hotkeys, read_bool>("hotkeys"),
    field<&Settings::routing, read_routing>("routing"),
};

}  // namespace

std::string_view to_name(ConnMode m) {
    return kModes[static_cast<std::size_t>(m)];
}
std::string_view to_name(Theme t) {
    return kThemes[static_cast<std::size_t>(t)];
}
std::string_view to_name(RotateOrder o) {
    return kOrders[static_cast<std::size_t>(o)];
}

// Unknown keys are skipped, and members whose key is absent keep their defaults, apart from
// routing. A known key with a bad value fails the whole record, except that a bad routing is
// replaced by its default.
std::expected<Settings, json::Error> Settings::from_json(const json::Value& value) {
    if (!value.is_object()) return std::unexpected(json::invalid_type(value, "struct Settings"));
    Settings s;
    s.routing = model::Routing{};  // an absent key gives an empty routing
    // One flag for each table row. Only known keys are tracked, so an unknown key may appear twice
    // without an error.
    std::array<bool, std::size(kFields)> seen{};
    for (const auto& m : value.object) {
        auto it = std::find_if(std::begin(kFields), std::end(kFields),
                               [&](const Field& f) { return f.key == m.key; });
        if (it == std::end(kFields)) continue;
        auto index = static_cast<std::size_t>(it - std::begin(kFields));
        // Errors carry a position in the text: a duplicate points to the end of its key, a bad
        // value to the end of that value.
        if (seen[index]) return std::unexpected(json::duplicate_field(m.key).at(m.key_end));
        seen[index] = true;
        if (auto r = it->read(m.value, s); !r) return std::unexpected(r.error().at(m.value.end));
    }
    return s;
}

std::expected<Settings, json::Error> parse_settings(std::string_view text) {
    json::ParseOptions options;
    options.max_depth = 127;
    auto value = json::parse(text, options);
    if (!value) return std::unexpected(std::move(value.error()));
    return Settings::from_json(*value);
}

// A file that can't be read, broken JSON and a single member of the wrong type all give the same
// defaults, so the caller can't tell them apart. For example, "rotateMinutes": "ten" discards the
// other members of the file too.
Settings Settings::load(const std::filesystem::path& path) {
    auto text = platform::read_file(path);
    if (!text) return Settings{};
    auto s = parse_settings(*text);
    return s ? std::move(*s) : Settings{};
}

// Builds a document that owns its data: the borrowed views are copied into strings, so the result
// may outlive this record.
json::Doc Settings::to_json() const {
    json::Doc d = json::Doc::object();
    for (const Field& f : kFields) {
        d[std::string(f.key)] = std::visit(
            [](const auto& v) -> json::Doc {
                using T = std::decay_t<decltype(v)>;
                // The variant's alternatives are told apart by exact type. Bool and the 32-bit
                // number need no conversion of their own and reach the last branch.
                if constexpr (std::is_same_v<T, const model::Routing*>)
                    return model::to_doc(*v);
                else if constexpr (std::is_same_v<T, std::string_view>)
                    return std::string(v);
                else if constexpr (std::is_same_v<T, std::optional<std::string_view>>)
                    return v ? json::Doc(std::string(*v)) : json::Doc(nullptr);
                else if constexpr (std::is_same_v<T, std::optional<std::int64_t>>)
                    return v ? json::Doc(*v) : json::Doc(nullptr);
                else
                    return v;
            },
            f.value(*this));
    }
    return d;
}

// Streams straight to the writer without building a document, which is how the keys keep the
// table's order.
void Settings::write(json::Writer& w) const {
    w.begin_object();
    for (const Field& f : kFields) {
        w.key(f.key);
        std::visit(
            [&w](const auto& v) {
                using T = std::decay_t<decltype(v)>;
                // Unlike to_json, this chain names the 32-bit number, since the last branch calls
                // w.boolean and would otherwise receive the minutes as well. A new alternative in
                // FieldValue needs a branch here.
                if constexpr (std::is_same_v<T, const model::Routing*>)
                    model::write(w, *v);
                else if constexpr (std::is_same_v<T, std::string_view>)
                    w.string(v);
                else if constexpr (std::is_same_v<T, std::optional<std::string_view>>)
                    v ? w.string(*v) : w.null();
                else if constexpr (std::is_same_v<T, std::optional<std::int64_t>>)
                    w.integer_or_null(v);
                else if constexpr (std::is_same_v<T, std::uint32_t>)
                    w.uinteger(v);
                else
                    w.boolean(v);
            },
            f.value(*this));
    }
    w.end_object();
}

std::expected<void, std::string> Settings::save(const std::filesystem::path& path) const {
    json::Doc doc;
    // Building the document can throw, and the error is turned into a text here. The write below
    // reports failure through its result and lies outside the try.
    try {
        doc = to_json();
    } catch (const std::exception&) {
        return std::unexpected(std::string(kSaveDataFailed));
    }
    if (auto r = runner::write_config(path, doc); !r)
        return std::unexpected(fmt::format(fmt::runtime(kSaveFileFailed), r.error().text()));
    return {};
}

}  // namespace kavrel::core
