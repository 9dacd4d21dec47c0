/*
 * Compiles the user's routing into engine rules: route rules that decide where a connection goes,
 * and DNS rules that keep name lookups in step with them. Targets are sorted into a Match by kind,
 * and the Match is rendered twice, with all conditions for the route and with only the domains for
 * DNS. The plan also carries flags telling build_config whether a direct outbound and process
 * lookup are needed. The user's rule order is kept in both lists, since the engine acts on the
 * first match.
 */
#include "kavrel/singbox/plan.hpp"

#include <array>
#include <stdexcept>
#include <variant>

#include <fmt/core.h>

#include "kavrel/model/value.hpp"

namespace kavrel::singbox::routing {

namespace {

using json::Doc;

// Every entry must parse, or lan_ranges throws on first use.
constexpr std::array<std::string_view, 12> kLanRanges = {
    "10.0.0.0/8", "172.16.0.0/12", "192.168.0.0/16", "127.0.0.0/8", "169.254.0.0/16", "224.0.0.0/4",
    "0.0.0.0/32", "fc00::/7",      "::1/128",        "fe80::/10",   "ff00::/8",       "::/128"};

// These four ranges hold all ASCII punctuation. Letters and digits must not be escaped, as "\d"
// would become a character class; bytes of non-ASCII letters fall outside the ranges and pass
// unchanged.
bool is_punct(char c) {
    return (c >= '!' && c <= '/') || (c >= ':' && c <= '@') || (c >= '[' && c <= '`') ||
           (c >= '{' && c <= '~');
}

// Address, "/", prefix, also for single addresses.
std::string cidr_text(const model::IpNet& net) {
    std::string text = model::to_string(net);
    if (text.find('/') == std::string::npos) text += fmt::format("/{}", net.prefix);
    return text;
}

const std::vector<model::IpNet>& lan_ranges() {
    // The list is parsed once, on the first call, and shared afterwards.
    static const std::vector<model::IpNet> ranges = [] {
        std::vector<model::IpNet> out;
        for (auto range : kLanRanges) {
            auto net = model::parse_ip(range);
            if (!net) throw std::logic_error("LAN range does not parse");
            out.push_back(*net);
        }
        return out;
    }();
    return ranges;
}

bool in_lan(const model::IpNet& net) {
    for (const auto& lan : lan_ranges())
        if (model::within(net, lan)) return true;
    return false;
}

void put_list(Doc& o, std::string_view key, const std::vector<std::string>& list) {
    if (!list.empty()) o[key] = list;
}

// One domain condition waiting to become a DNS rule. Its server can only be settled once all
// entries are known, so they are collected first.
struct DnsEntry {
    Doc domain;
    bool direct = false;
};

}  // namespace

// For example "a+b.exe" gives "(?i)/a\+b\.exe$", and "curl" gives "/curl$", which does not match
// "/usr/bin/mycurl".
std::string process_regex(std::string_view app) {
    // A ".exe" name was lower-cased when it was checked, so the file it names may be spelt in any case;
    // other program names keep their case, as file names do on Linux.
    std::string out = app.ends_with(".exe") ? "(?i)/" : "/";
    for (char c : app) {
        if (is_punct(c)) out += '\\';
        out += c;
    }
    out += "$";
    return out;
}

void Match::add(const model::Target& target) {
    std::visit(
        [this](const auto& t) {
            using T = std::decay_t<decltype(t)>;
            if constexpr (std::is_same_v<T, model::target::Domain>) {
                domain_suffix.push_back(t.name);
            } else if constexpr (std::is_same_v<T, model::target::Local>) {
                // Matches names without a dot: "printer" does, "printer.lan" does not.
                domain_regex.emplace_back("^[^.]+$");
            } else if constexpr (std::is_same_v<T, model::target::Ip>) {
                // After this the only target left is a program, which is either a package name or
                // a file name.
                ip_cidr.push_back(cidr_text(t.net));
            } else if (model::app_is_package(t.name)) {
                package_name.push_back(t.name);
            } else {
                process_path_regex.push_back(process_regex(t.name));
            }
        },
        target);
}

bool Match::empty() const {
    return process_path_regex.empty() && package_name.empty() && domain_suffix.empty() &&
           domain_regex.empty() && ip_cidr.empty();
}

// The empty optional tells plan that there is nothing to resolve, so no DNS entry is made for
// address or program targets.
std::optional<Doc> Match::domain_part() const {
    if (domain_suffix.empty() && domain_regex.empty()) return std::nullopt;
    Doc o = Doc::object();
    put_list(o, "domain_suffix", domain_suffix);
    put_list(o, "domain_regex", domain_regex);
    return o;
}

Doc Match::route_part() const {
    Doc o = domain_part().value_or(Doc::object());
    put_list(o, "process_path_regex", process_path_regex);
    put_list(o, "package_name", package_name);
    put_list(o, "ip_cidr", ip_cidr);
    return o;
}

// The outbound tags must be the ones build_config gives its outbounds. A blocked match needs none.
Doc with_action(Doc match, model::RuleAction action) {
    switch (action) {
        case model::RuleAction::Proxy:
            match["action"] = "route";
            match["outbound"] = "proxy";
            break;
        case model::RuleAction::Direct:
            match["action"] = "route";
            match["outbound"] = "direct";
            break;
        case model::RuleAction::Block:
            match["action"] = "reject";
            break;
    }
    return match;
}

Plan plan(const model::CompiledRouting& routing, bool bypass_lan) {
    Plan out;
    out.mode = routing.mode;
    std::vector<DnsEntry> entries;

    Match bypass;
    for (const auto& target : routing.bypass) {
        // build_config adds its own private-address rule when bypass_lan is set, so these targets
        // get no rule here. If nothing else was listed, the match stays empty and no bypass rule
        // is made.
        if (bypass_lan) {
            if (auto* d = std::get_if<model::target::Domain>(&target); d && d->name == "localhost") continue;
            if (std::holds_alternative<model::target::Local>(target)) continue;
            if (auto* ip = std::get_if<model::target::Ip>(&target); ip && in_lan(ip->net)) continue;
        }
        bypass.add(target);
    }
    // The bypass rule is placed before the user's rules, so it wins over a proxy or block rule for
    // the same target.
    if (!bypass.empty()) {
        if (auto d = bypass.domain_part()) entries.push_back({*d, true});
        out.route_rules.push_back(with_action(bypass.route_part(), model::RuleAction::Direct));
        out.needs_direct = true;
    }

    // Every rule gets a Match of its own; merging rules would lose their order and their separate
    // actions.
    for (const auto& rule : routing.rules) {
        Match m;
        m.add(rule.target);
        bool direct = rule.action == model::RuleAction::Direct;
        if (auto d = m.domain_part()) entries.push_back({*d, direct});
        if (std::holds_alternative<model::target::App>(rule.target)) out.find_process = true;
        if (direct) out.needs_direct = true;
        out.route_rules.push_back(with_action(m.route_part(), rule.action));
    }
    // In this mode the route's final is "direct", so the outbound is needed even without a direct
    // rule.
    if (routing.mode == model::RouteMode::RulesOnly) out.needs_direct = true;

    // Names after the last direct one resolve through the final (remote) server anyway.
    std::size_t keep = 0;
    // With the entries proxy, direct, proxy, keep becomes 2. The leading proxy entry has to stay:
    // it may be a subdomain of the direct one, which would otherwise send its lookup to dns-local.
    // With no direct entry keep is 0 and no DNS rules are made.
    for (std::size_t i = 0; i < entries.size(); ++i)
        if (entries[i].direct) keep = i + 1;
    for (std::size_t i = 0; i < keep; ++i) {
        Doc rule = entries[i].domain;
        rule["action"] = "route";
        // Only direct names are looked up locally; names of proxy and block rules both get
        // dns-remote.
        rule["server"] = entries[i].direct ? "dns-local" : "dns-remote";
        out.dns_rules.push_back(std::move(rule));
    }
    return out;
}

}  // namespace kavrel::singbox::routing
