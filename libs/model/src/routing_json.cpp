// The JSON form of the routing settings. Unlike the proxy records, unknown keys are refused here; absent
// keys of the settings take the default record's values, while every key of a rule is required.
#include <array>

#include "kavrel/json/parse.hpp"
#include "kavrel/model/routing_json.hpp"
#include "read_util.hpp"

namespace kavrel::model {

using json::Value;
using namespace detail;

namespace {

// The order of each name table is the order of its enum's values: put_enum casts a found index to
// the enum, and to_name indexes with the enum. Moving a name without its enumerator would change
// what stored settings mean.
constexpr std::array<std::string_view, 2> kModeNames = {"all", "rulesOnly"};
constexpr std::array<std::string_view, 3> kKindNames = {"app", "domain", "ip"};
constexpr std::array<std::string_view, 3> kActionNames = {"proxy", "direct", "block"};
// Positions here are the case numbers in read_routing's switch, with the last key under the
// default label, so a key moved or added must be matched there. kRuleKeys is tied to read_rule in
// the same way.
constexpr std::array<std::string_view, 3> kRoutingKeys = {"mode", "rules", "bypass"};
constexpr std::array<std::string_view, 5> kRuleKeys = {"id", "enabled", "kind", "value", "action"};

// A name, or a one-key object whose key is the name and whose value is null or an empty object.
Result<std::size_t> read_enum(const Value& v, std::span<const std::string_view> names,
                              std::string_view expecting) {
    // The position in names is the result, so a caller can turn it into an enum value. The match
    // is exact: "Proxy" is not "proxy".
    auto index_of = [&](std::string_view s) -> std::optional<std::size_t> {
        for (std::size_t i = 0; i < names.size(); ++i)
            if (names[i] == s) return i;
        return std::nullopt;
    };
    if (v.is_string()) {
        if (auto i = index_of(v.text)) return *i;
        return fail_at(json::unknown_variant(v.text, names), v);
    }
    if (v.is_object()) {
        // With kActionNames, {"block":null} and {"block":{}} both give 2, while {"block":1} fails
        // as not a unit. An object with no key or with two fails here, before a key is looked up.
        if (v.object.size() != 1) return fail_at(json::invalid_value(v, "map with a single key"), v);
        const auto& m = v.object.front();
        auto i = index_of(m.key);
        if (!i) return std::unexpected(std::move(json::unknown_variant(m.key, names).at(m.key_end)));
        bool unit = m.value.is_null() || (m.value.is_object() && m.value.object.empty());
        if (!unit) return fail_at(json::invalid_type(m.value, "unit"), m.value);
        return *i;
    }
    return fail_at(json::invalid_type(v, expecting), v);
}

// The cast holds only while names has one entry per enumerator, in order and counted from 0. On an
// error the field keeps what it had.
template <class E>
Status put_enum(E& field, const Value& v, std::span<const std::string_view> names,
                std::string_view expecting) {
    auto i = read_enum(v, names, expecting);
    if (!i) return std::unexpected(std::move(i.error()));
    field = static_cast<E>(*i);
    return {};
}

// Moves a read result into its field or passes its error on, so a case in the switches below is a
// single return.
template <class T, class R>
Status put(T& field, R&& r) {
    if (!r) return std::unexpected(std::move(r.error()));
    field = std::move(*r);
    return {};
}

Result<RouteRule> read_rule(const Value& v) {
    RouteRule out;
    // One bit per entry of kRuleKeys: 0b11111 asks for all five, so the values a new RouteRule
    // starts with do not stand in for a missing key.
    auto r = read_record(v, {"struct RouteRule", kRuleKeys, 0b11111, true},
                         [&](std::size_t i, const Value& f) -> Status {
                             switch (i) {
                                 case 0:
                                     return put(out.id, read_string(f));
                                 case 1:
                                     return put(out.enabled, read_bool(f));
                                 case 2:
                                     return put_enum(out.kind, f, kKindNames, "enum RuleKind");
                                 case 3:
                                     return put(out.value, read_string(f));
                                 default:
                                     return put_enum(out.action, f, kActionNames, "enum RuleAction");
                             }
                         });
    if (!r) return std::unexpected(std::move(r.error()));
    return out;
}

// The first bad rule ends the read with its error, and the rules read before it are dropped.
Result<std::vector<RouteRule>> read_rules(const Value& v) {
    if (!v.is_array()) return fail_at(json::invalid_type(v, "a sequence"), v);
    std::vector<RouteRule> out;
    out.reserve(v.array.size());
    for (const auto& e : v.array) {
        auto r = read_rule(e);
        if (!r) return std::unexpected(std::move(r.error()));
        out.push_back(std::move(*r));
    }
    return out;
}

}  // namespace

// The index is not range-checked, so m must be one of the declared enumerators. The view points at
// static text and stays valid.
std::string_view to_name(RouteMode m) {
    return kModeNames[static_cast<std::size_t>(m)];
}
std::string_view to_name(RuleKind k) {
    return kKindNames[static_cast<std::size_t>(k)];
}
std::string_view to_name(RuleAction a) {
    return kActionNames[static_cast<std::size_t>(a)];
}

std::expected<Routing, json::Error> read_routing(const Value& v) {
    // Starting from the defaults and requiring no key (mask 0) lets {} read as the default
    // settings. A key that is present replaces its whole field: a given rules list is not added to
    // the default one.
    Routing out = Routing::make_default();
    auto r = read_record(v, {"struct Routing", kRoutingKeys, 0, true, true},
                         [&](std::size_t i, const Value& f) -> Status {
                             switch (i) {
                                 case 0:
                                     return put_enum(out.mode, f, kModeNames, "enum RouteMode");
                                 case 1:
                                     return put(out.rules, read_rules(f));
                                 default:
                                     return put(out.bypass, read_string_list(f));
                             }
                         });
    if (!r) return std::unexpected(std::move(r.error()));
    return out;
}

std::expected<Routing, json::Error> parse_routing(std::string_view text) {
    auto v = json::parse(text);
    if (!v) return std::unexpected(std::move(v.error()));
    return read_routing(*v);
}

// Each rule gets all five keys, even when enabled is false, since read_rule refuses a rule that
// lacks one. fuzz_routing checks that this text reads back to an equal record.
void write(json::Writer& w, const Routing& r) {
    w.begin_object();
    w.key("mode").string(to_name(r.mode));
    w.key("rules").begin_array();
    for (const auto& rule : r.rules) {
        w.begin_object();
        w.key("id").string(rule.id);
        w.key("enabled").boolean(rule.enabled);
        w.key("kind").string(to_name(rule.kind));
        w.key("value").string(rule.value);
        w.key("action").string(to_name(rule.action));
        w.end_object();
    }
    w.end_array();
    w.key("bypass").begin_array();
    for (const auto& line : r.bypass) w.string(line);
    w.end_array();
    w.end_object();
}

std::string to_json(const Routing& r) {
    json::Writer w;
    write(w, r);
    return std::move(w).str();
}

// Builds a tree with the same keys in the same order as write. A field added to one must be added
// to the other and to the key tables above.
json::Doc to_doc(const Routing& r) {
    json::Doc rules = json::Doc::array();
    for (const auto& rule : r.rules)
        rules.push_back(json::Doc{{"id", rule.id},
                                  {"enabled", rule.enabled},
                                  {"kind", to_name(rule.kind)},
                                  {"value", rule.value},
                                  {"action", to_name(rule.action)}});
    return json::Doc{{"mode", to_name(r.mode)}, {"rules", std::move(rules)}, {"bypass", r.bypass}};
}

}  // namespace kavrel::model
