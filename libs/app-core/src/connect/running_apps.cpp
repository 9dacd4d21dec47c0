/*
 * Turns app names into a sorted list without duplicates, dropping names that do not parse and
 * those that are packages.
 */
#include "kavrel/core/connect/running_apps.hpp"

#include <set>

#include "kavrel/model/value.hpp"

namespace kavrel::core {

std::vector<std::string> running_app_values(const std::vector<std::string>& names) {
    std::set<std::string> kept;
    for (const auto& name : names) {
        auto value = model::parse_app(name);
        if (!value || model::app_is_package(*value)) continue;
        kept.insert(std::move(*value));
    }
    std::vector<std::string> out;
    for (auto& v : kept) {
        // The cap applies after sorting, so the first kMaxPickedApps values in order stay,
        // whatever the input order.
        if (out.size() == kMaxPickedApps) break;
        out.push_back(v);
    }
    return out;
}

}  // namespace kavrel::core
