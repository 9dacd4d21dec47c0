#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "kavrel/json/error.hpp"
#include "kavrel/json/value.hpp"
#include "kavrel/json/writer.hpp"
#include "kavrel/model/routing.hpp"

namespace kavrel::model {

std::expected<Routing, json::Error> read_routing(const json::Value& v);
std::expected<Routing, json::Error> parse_routing(std::string_view text);

// Keys "mode", "rules", "bypass"; rules with "id", "enabled", "kind", "value", "action".
void write(json::Writer& w, const Routing& r);
std::string to_json(const Routing& r);
// As a built document (keys then sort like any map).
json::Doc to_doc(const Routing& r);

std::string_view to_name(RouteMode m);   // "all", "rulesOnly"
std::string_view to_name(RuleKind k);    // "app", "domain", "ip"
std::string_view to_name(RuleAction a);  // "proxy", "direct", "block"

}  // namespace kavrel::model
