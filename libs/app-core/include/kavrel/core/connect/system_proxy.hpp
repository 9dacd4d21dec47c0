#pragma once

#include <expected>
#include <optional>
#include <string>

#include "kavrel/core/ports.hpp"
#include "kavrel/desktop_proxy/marker.hpp"

namespace kavrel::core {

class AppCore;

// Records the previous setting in the marker, then sets ours, the port's watch kept from the moment the
// marker exists. When ours cannot be set completely, the previous setting is put back, and the marker stays
// until that has succeeded.
std::expected<void, std::string> install_system_proxy(AppCore& core, const SystemProxyConfig& ours);
// Puts the user's setting back when ours (by server text) is still in place, then removes the marker and
// ends the watch.
std::expected<void, std::string> restore_system_proxy(AppCore& core,
                                                      const std::optional<std::string>& our_server);
// A setting of ours handed over to a connect that did not come up goes: settle_marker, then the watch ends.
// A failure (the desktop cannot be written yet) keeps the marker and the watch for a later try.
std::expected<void, std::string> release_system_proxy(AppCore& core);
// Whether the setting in place is on and points at least one of its addresses at ours (the user may have
// switched it off or replaced our addresses during an earlier connection, and a reconnect keeps that).
bool system_proxy_in_use(AppCore& core, const SystemProxyConfig& ours);

// At the opening, under AppCore's locks: removes what a kill in the middle of a write left (temporary files),
// then settle_marker.
void settle_system_proxy(AppCore& core);

}  // namespace kavrel::core
