#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "kavrel/core/ports.hpp"

namespace kavrel::core {

class AppCore;

// The notice of a system-proxy connection (kSystemProxyNotInUse) while the desktop's proxy does not point at
// `ours` (system_proxy_in_use), none while it does.
std::optional<std::string> system_proxy_notice(AppCore& core, const SystemProxyConfig& ours);

// Follows the desktop's proxy for the connection of `generation` from now until end_proxy_watch: after each
// change, the notice goes on the connected status or off it, and a status that changed is published. A text
// other than the notice (a failure) is never replaced. Nothing where the port cannot watch.
void follow_proxy_notice(AppCore& core, std::uint64_t generation, const SystemProxyConfig& ours);
// Ends the watch, waiting for a change being handled; the caller holds none of AppCore's locks.
void end_proxy_watch(AppCore& core);

}  // namespace kavrel::core
