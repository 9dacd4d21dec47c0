/*
 * Leaves a non-object document untouched, and replaces a missing or non-object route with an empty
 * object first.
 */
#include "kavrel/firewall/engine_mark.hpp"

namespace kavrel::firewall {

void mark_engine_traffic(json::Doc& document, std::uint32_t mark) {
    if (!document.is_object()) return;
    json::Doc& route = document["route"];
    if (!route.is_object()) route = json::Doc::object();
    route["default_mark"] = mark;
}

}  // namespace kavrel::firewall
