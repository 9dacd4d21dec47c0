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

// The connection snapshot the commands answer with and the "status" event carries. Its JSON object has
// exactly these thirteen keys, in this order.
struct Status {
    ConnState state = ConnState::Disconnected;
    std::optional<ConnMode> mode;
    std::optional<std::int64_t> proxy_id;
    std::optional<std::string> proxy_name;
    std::optional<std::uint64_t> since;
    std::optional<std::string> error;
    bool kill_switch_active = false;
    bool service_installed = false;
    bool service_running = false;
    std::optional<std::string> exit_ip;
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
