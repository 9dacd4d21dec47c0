// Routing settings: what reads writes back the same; normalising is idempotent and compiles; every rule value
// and bypass line that parses has a canonical text that parses again to the same target.
#include <cstdint>
#include <string_view>

#include "kavrel/model/routing_json.hpp"
#include "kavrel/model/value.hpp"

using namespace kavrel::model;

namespace {

void check_value(std::string_view text) {
    auto stable = [](auto parse, std::string_view typed) {
        auto t = parse(typed);
        if (!t) return;
        std::string canonical = display_value(typed, *t);
        auto again = parse(canonical);
        if (!again || !(*again == *t) || display_value(canonical, *again) != canonical) __builtin_trap();
    };
    for (auto kind : {RuleKind::App, RuleKind::Domain, RuleKind::Ip})
        stable([kind](std::string_view s) { return parse_rule_value(kind, s); }, text);
    stable([](std::string_view s) { return parse_bypass(s); }, text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view in(reinterpret_cast<const char*>(data), size);
    if (size <= 300) check_value(in);
    auto r = parse_routing(in);
    if (!r) return 0;
    auto back = parse_routing(to_json(*r));
    if (!back || !(*back == *r)) __builtin_trap();
    auto n = r->normalize();
    if (!n) {
        if (to_text(n.error()).empty()) __builtin_trap();
        return 0;
    }
    auto again = n->normalize();
    if (!again || !(*again == *n)) __builtin_trap();
    auto c = r->compile();  // a canonical text that fails to parse again throws and ends the run
    if (!c || c->mode != n->mode) __builtin_trap();
    return 0;
}
