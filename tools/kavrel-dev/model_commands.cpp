// Subcommands over the proxy and routing model.
#include <cstdio>
#include <string_view>

#include "commands.hpp"
#include "kavrel/json/writer.hpp"
#include "kavrel/model/identity.hpp"
#include "kavrel/model/proxy_json.hpp"
#include "kavrel/model/routing_json.hpp"
#include "kavrel/model/value.hpp"
#include "output.hpp"

namespace kavrel::dev {

namespace {

// Writes one whole object, so the caller must have just written a key or be inside an array. Only
// an app carries "package", and a target that is none of the three tested types is written as
// "local" without a value.
void write_target(json::Writer& w, const model::Target& t) {
    w.begin_object();
    if (const auto* app = std::get_if<model::target::App>(&t)) {
        w.key("kind").string("app").key("value").string(app->name);
        w.key("package").boolean(model::app_is_package(app->name));
    } else if (const auto* domain = std::get_if<model::target::Domain>(&t)) {
        w.key("kind").string("domain").key("value").string(domain->name);
    } else if (const auto* ip = std::get_if<model::target::Ip>(&t)) {
        w.key("kind").string("ip").key("value").string(model::to_string(ip->net));
    } else {
        w.key("kind").string("local");
    }
    w.end_object();
}

}  // namespace

// The record is parsed and written out again, so the output depends on the parsed proxy and not on
// the layout of the input.
int proxy_json(const Args&) {
    auto p = model::parse_proxy(read_stdin());
    if (!p) return fail(p.error().text());
    return print(model::to_json(*p));
}

int dedupe_key(const Args&) {
    auto p = model::parse_proxy(read_stdin());
    if (!p) return fail(p.error().text());
    return print(model::dedupe_key(*p));
}

// Can fail at two points: text that does not parse, and settings that parse but that normalize()
// refuses. Each has its own error type and so its own way to text.
int routing_normalize(const Args&) {
    auto r = model::parse_routing(read_stdin());
    if (!r) return fail(r.error().text());
    auto n = r->normalize();
    if (!n) return fail(model::to_text(n.error()));
    return print(model::to_json(*n));
}

// {"mode":…,"rules":[{"target":{"kind":…,"value":…[,"package":…]},"action":…}],"bypass":[target…]}
int routing_compile(const Args&) {
    auto r = model::parse_routing(read_stdin());
    if (!r) return fail(r.error().text());
    auto c = r->compile();
    if (!c) return fail(model::to_text(c.error()));
    // Writing starts only after parsing and compiling have both succeeded, so a refusal never
    // leaves half a document on standard output.
    json::Writer w;
    w.begin_object();
    w.key("mode").string(model::to_name(c->mode));
    w.key("rules").begin_array();
    for (const auto& rule : c->rules) {
        w.begin_object().key("target");
        write_target(w, rule.target);
        w.key("action").string(model::to_name(rule.action));
        w.end_object();
    }
    w.end_array();
    w.key("bypass").begin_array();
    // Bypass entries are bare targets with no action, unlike the rules above.
    for (const auto& t : c->bypass) write_target(w, t);
    w.end_array();
    w.end_object();
    return print(w.str());
}

int rule_value(const Args& args) {
    if (args.size() != 2) return fail("usage: kavrel-dev rule-value app|domain|ip|bypass TEXT", 2);
    const std::string& kind = args[0];
    // The starting error is only a placeholder: each known kind overwrites it, and an unknown kind
    // returns before it is read.
    std::expected<model::Target, model::ValueError> t = std::unexpected(model::ValueError::Empty);
    if (kind == "app")
        t = model::parse_rule_value(model::RuleKind::App, args[1]);
    else if (kind == "domain")
        t = model::parse_rule_value(model::RuleKind::Domain, args[1]);
    else if (kind == "ip")
        t = model::parse_rule_value(model::RuleKind::Ip, args[1]);
    else if (kind == "bypass")
        t = model::parse_bypass(args[1]);
    else
        return fail("usage: kavrel-dev rule-value app|domain|ip|bypass TEXT", 2);
    if (!t) return fail(model::to_text(t.error()));
    // Takes the text as typed as well as the parsed target, so the printed form can draw on both.
    return print(model::display_value(args[1], *t));
}

}  // namespace kavrel::dev
