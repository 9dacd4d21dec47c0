#pragma once

#include <cstddef>
#include <expected>
#include <string>

namespace kavrel::service {

// The policy rules the engine adds for its TUN interface: priorities 9000 (its rule index) to 9010 (its "nop"
// rule), in both families. An engine killed outright leaves them behind, and they break the next engine's
// routes.
inline constexpr unsigned kEngineRuleFirst = 9000;
inline constexpr unsigned kEngineRuleLast = 9010;

// Removes every such rule of this network namespace; how many were removed.
std::expected<std::size_t, std::string> remove_engine_rules();

}  // namespace kavrel::service
