#pragma once

#include <optional>
#include <string>
#include <vector>

#include "kavrel/json/writer.hpp"
#include "kavrel/model/routing.hpp"

namespace kavrel::singbox::routing {

// The match conditions of one engine rule, one list per rule key.
struct Match {
    std::vector<std::string> process_path_regex;
    std::vector<std::string> package_name;
    std::vector<std::string> domain_suffix;
    std::vector<std::string> domain_regex;
    std::vector<std::string> ip_cidr;

    void add(const model::Target& target);
    bool empty() const;
    // "domain_suffix" and "domain_regex" when either is non-empty.
    std::optional<json::Doc> domain_part() const;
    // The domain part plus the other non-empty lists.
    json::Doc route_part() const;
};

// The route rules, DNS rules and flags made from the user's compiled routing.
struct Plan {
    std::vector<json::Doc> route_rules;
    std::vector<json::Doc> dns_rules;
    bool needs_direct = false;
    bool find_process = false;
    model::RouteMode mode = model::RouteMode::All;
};

json::Doc with_action(json::Doc match, model::RuleAction action);

// Program files are matched by their whole last path component: "/" + the escaped name + end of text.
std::string process_regex(std::string_view app);

Plan plan(const model::CompiledRouting& routing, bool bypass_lan);

}  // namespace kavrel::singbox::routing
