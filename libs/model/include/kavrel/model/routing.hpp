#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace kavrel::model {

enum class RouteMode { All, RulesOnly };         // "all", "rulesOnly"
enum class RuleKind { App, Domain, Ip };         // "app", "domain", "ip"
enum class RuleAction { Proxy, Direct, Block };  // "proxy", "direct", "block"

// Why a rule value or bypass line is refused; the texts are in value.hpp.
enum class ValueError { Empty, TooLong, BadChar, NotExe, BadPackage, BadDomain, BadIp, DomainIsIp };

struct IpNet {
    enum class Family { V4, V6 };
    Family family = Family::V4;
    std::array<std::uint8_t, 16> address{};  // network byte order; only the first 4 bytes for IPv4
    std::uint8_t prefix = 0;                 // bits beyond it are always zero
    bool operator==(const IpNet&) const = default;
};

namespace target {
struct App {
    // A program's file name as the kernel shows it (case kept; a ".exe" name lower-cased), or an app package
    // name as typed.
    std::string name;
    bool operator==(const App&) const = default;
};
struct Domain {
    std::string name;  // canonical, without a leading "*."; stands for the name and its subdomains
    bool operator==(const Domain&) const = default;
};
struct Ip {
    IpNet net;
    bool operator==(const Ip&) const = default;
};
struct Local {  // "<local>": every host name without a dot
    bool operator==(const Local&) const = default;
};
}  // namespace target

using Target = std::variant<target::App, target::Domain, target::Ip, target::Local>;

struct CompiledRule {
    Target target;
    RuleAction action = RuleAction::Proxy;
    bool operator==(const CompiledRule&) const = default;
};

struct CompiledRouting {
    std::vector<CompiledRule> rules;  // enabled rules only, in order
    std::vector<Target> bypass;
    RouteMode mode = RouteMode::All;
    bool operator==(const CompiledRouting&) const = default;
};

namespace routing_error {
struct TooMany {
    std::size_t count;
    bool operator==(const TooMany&) const = default;
};
struct BypassTooLong {
    std::size_t count;
    bool operator==(const BypassTooLong&) const = default;
};
struct BadId {
    std::size_t index;
    bool operator==(const BadId&) const = default;
};
struct DuplicateId {
    std::size_t index;
    bool operator==(const DuplicateId&) const = default;
};
struct Rule {
    std::size_t index;
    ValueError reason;
    bool operator==(const Rule&) const = default;
};
struct Bypass {
    std::size_t index;
    ValueError reason;
    bool operator==(const Bypass&) const = default;
};
}  // namespace routing_error

using RoutingError = std::variant<routing_error::TooMany, routing_error::BypassTooLong, routing_error::BadId,
                                  routing_error::DuplicateId, routing_error::Rule, routing_error::Bypass>;

// The user-facing Vietnamese text of a routing error.
std::string to_text(const RoutingError& e);

// The first refusal a routing of this many rules and bypass lines gets for its counts alone, before any
// rule is read: too many rules, then too many bypass lines.
std::optional<RoutingError> count_error(std::size_t rules, std::size_t bypass_lines);

struct RouteRule {
    std::string id;
    bool enabled = true;
    RuleKind kind = RuleKind::Domain;
    std::string value;
    RuleAction action = RuleAction::Proxy;
    bool operator==(const RouteRule&) const = default;
};

struct Routing {
    RouteMode mode = RouteMode::All;
    std::vector<RouteRule> rules;
    std::vector<std::string> bypass;
    bool operator==(const Routing&) const = default;

    // Mode "all", no rules, and the seven default bypass lines.
    static Routing make_default();

    // The canonical copy (limits, ids, every value parsed and rewritten, bypass cleaned), or the first error.
    std::expected<Routing, RoutingError> normalize() const;
    // Normalises, then parses the canonical texts into targets; disabled rules are left out.
    std::expected<CompiledRouting, RoutingError> compile() const;
    // Mode "all", no enabled rule and an empty bypass list, as the record stands.
    bool is_empty() const;
};

}  // namespace kavrel::model
