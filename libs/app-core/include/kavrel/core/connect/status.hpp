#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "kavrel/core/settings.hpp"
#include "kavrel/core/state.hpp"
#include "kavrel/json/writer.hpp"

namespace kavrel::core {

class AppCore;

// The connection snapshot the commands answer with and the "status" event carries: the connection's status
// fields and these. Its JSON object has exactly thirteen keys, in the order build_status_json writes them.
struct Status : StatusFields {
    bool service_installed = false;
    bool service_running = false;
    std::optional<std::uint64_t> next_rotation_at;
    std::optional<std::string> rotation_error;
    bool rotating = false;
    bool operator==(const Status&) const = default;
};

std::string_view to_name(ConnState s);  // "disconnected" ... "error"

// The snapshot now: the service manager asked first with no lock held, then the connection record and the
// rotation state copied one after the other.
Status build_status(AppCore& core);
// Builds a snapshot and hands it to the event sink (when there is one). Call with no lock held.
void notify_status(AppCore& core);
// Flags a running rotation or IP change and publishes it.
void mark_rotating(AppCore& core);

// The compact JSON object.
void build_status_json(json::Writer& w, const Status& s);
std::string status_to_json_text(const Status& s);

// Seconds since 1970 now (0 before it).
std::uint64_t now_unix_secs();

}  // namespace kavrel::core
