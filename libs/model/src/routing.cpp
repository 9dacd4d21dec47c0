// Routing settings: limits, rule ids, canonical values and the compiled form the engine builder uses.
#include "kavrel/model/routing.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <unordered_set>

#include "kavrel/model/value.hpp"
#include "kavrel/text/trim.hpp"
#include "unicode.hpp"

namespace kavrel::model {

namespace {

constexpr std::size_t kMaxRules = 500;
// Bounds the raw lines before any parsing, while the entry limit below applies after blank and
// repeated lines are dropped. 300 lines that reduce to 150 entries pass; 250 distinct entries do
// not.
constexpr std::size_t kMaxBypassLines = 400;
constexpr std::size_t kMaxBypassEntries = 200;
constexpr std::size_t kMaxIdBytes = 40;

// Accepts ASCII letters, digits, '-' and '_' only, by explicit ranges so the locale plays no part.
// With only ASCII allowed, the byte limit is also a character limit.
bool id_ok(std::string_view id) {
    if (id.empty() || id.size() > kMaxIdBytes) return false;
    return std::all_of(id.begin(), id.end(), [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
               c == '_';
    });
}

}  // namespace

std::string to_text(const RoutingError& e) {
    using namespace routing_error;
    // Indexes are stored from 0 and shown from 1, so index 0 reads as rule 1. The last branch
    // takes whatever is not named above it, so a new alternative needs its own branch.
    return std::visit(
        [](const auto& v) -> std::string {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, TooMany>)
                return fmt::format("quá nhiều quy tắc ({}, tối đa {})", v.count, kMaxRules);
            else if constexpr (std::is_same_v<T, BypassTooLong>)
                return fmt::format("danh sách bỏ qua quá dài ({} dòng, tối đa {})", v.count,
                                   kMaxBypassEntries);
            else if constexpr (std::is_same_v<T, BadId>)
                return fmt::format("quy tắc {} có mã không hợp lệ", v.index + 1);
            else if constexpr (std::is_same_v<T, DuplicateId>)
                return fmt::format("quy tắc {} trùng mã", v.index + 1);
            else if constexpr (std::is_same_v<T, Rule>)
                return fmt::format("quy tắc {}: {}", v.index + 1, to_text(v.reason));
            else
                return fmt::format("danh sách bỏ qua, dòng {}: {}", v.index + 1, to_text(v.reason));
        },
        e);
}

// Bypasses loopback and the private IPv4 ranges. Because that list is not empty, is_empty is false
// for the default.
Routing Routing::make_default() {
    return Routing{
        RouteMode::All,
        {},
        {"localhost", "127.0.0.1", "::1", "<local>", "10.0.0.0/8", "172.16.0.0/12", "192.168.0.0/16"}};
}

// The limits are inclusive: 500 rules pass and 501 fail. Rules are checked first, so their error
// wins when both counts are too high.
std::optional<RoutingError> count_error(std::size_t rules, std::size_t bypass_lines) {
    if (rules > kMaxRules) return routing_error::TooMany{rules};
    if (bypass_lines > kMaxBypassLines) return routing_error::BypassTooLong{bypass_lines};
    return std::nullopt;
}

// Builds a new Routing and leaves this one unchanged, stopping at the first error. Disabled rules
// are checked as strictly as enabled ones, so switching one on later cannot bring in a bad value.
std::expected<Routing, RoutingError> Routing::normalize() const {
    if (auto counted = count_error(rules.size(), bypass.size())) return std::unexpected(*counted);

    Routing out{mode, {}, {}};
    out.rules.reserve(rules.size());
    // Holds views into this object's rule ids, which do not change during the loop. Ids compare by
    // exact bytes, so "a" and "A" are different.
    std::unordered_set<std::string_view> ids;
    for (std::size_t i = 0; i < rules.size(); ++i) {
        const RouteRule& r = rules[i];
        if (!id_ok(r.id)) return std::unexpected(routing_error::BadId{i});
        if (!ids.insert(r.id).second) return std::unexpected(routing_error::DuplicateId{i});
        auto target = parse_rule_value(r.kind, r.value);
        if (!target) return std::unexpected(routing_error::Rule{i, target.error()});
        out.rules.push_back(RouteRule{r.id, r.enabled, r.kind, display_value(r.value, *target), r.action});
    }
    for (std::size_t j = 0; j < bypass.size(); ++j) {
        // Blank lines are dropped but still counted by j, so an error names the line as the user
        // sees it.
        if (text::trim(bypass[j]).empty()) continue;
        auto target = parse_bypass(bypass[j]);
        if (!target) return std::unexpected(routing_error::Bypass{j, target.error()});
        std::string text = display_value(bypass[j], *target);
        // Compares canonical texts, so two spellings with the same canonical form become one
        // entry. The first one keeps its place.
        if (std::find(out.bypass.begin(), out.bypass.end(), text) == out.bypass.end())
            out.bypass.push_back(std::move(text));
    }
    if (out.bypass.size() > kMaxBypassEntries)
        return std::unexpected(routing_error::BypassTooLong{out.bypass.size()});
    return out;
}

// Works from the normalized copy, so it fails with the same errors as normalize. Disabled rules
// are left out, which means positions in the result can differ from those in rules.
std::expected<CompiledRouting, RoutingError> Routing::compile() const {
    auto normal = normalize();
    if (!normal) return std::unexpected(normal.error());
    CompiledRouting out;
    out.mode = normal->mode;
    for (const auto& r : normal->rules) {
        if (!r.enabled) continue;
        // Canonical texts come from the same parsers, so they always parse again.
        auto target = parse_rule_value(r.kind, r.value);
        if (!target) throw std::logic_error("canonical rule value did not parse again: " + r.value);
        out.rules.push_back(CompiledRule{std::move(*target), r.action});
    }
    for (const auto& line : normal->bypass) {
        auto target = parse_bypass(line);
        if (!target) throw std::logic_error("canonical bypass entry did not parse again: " + line);
        out.bypass.push_back(std::move(*target));
    }
    return out;
}

// Looks at the settings as they stand, not normalized: disabled rules do not count, but a single
// blank bypass line makes this false.
bool Routing::is_empty() const {
    return mode == RouteMode::All && bypass.empty() &&
           std::none_of(rules.begin(), rules.end(), [](const RouteRule& r) { return r.enabled; });
}

}  // namespace kavrel::model
