#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <variant>

#include "kavrel/core/ports.hpp"
#include "kavrel/core/settings.hpp"
#include "kavrel/core/update/state.hpp"
#include "kavrel/ipc/protocol.hpp"
#include "kavrel/model/routing.hpp"
#include "kavrel/rt/cancellation.hpp"

namespace kavrel::core {

enum class ConnState { Disconnected, Connecting, Connected, Reconnecting, Error };

// A whole-machine connection run by the service: the Clash API it last reported and the token of the
// service watch.
struct ServiceEngine {
    std::optional<ipc::ClashApiInfo> clash_api;
    rt::CancellationToken watch;
};

// A system-proxy connection run by our own engine. The engine process belongs to the exit watch; exit_done
// is cancelled by the watch when it has ended (absent until the watch is recorded).
struct LocalEngine {
    std::string clash_secret;
    std::uint16_t clash_port = 0;
    std::uint16_t mixed_port = 0;
    SystemProxyConfig ours;
    rt::CancellationToken exit_token;
    std::optional<rt::CancellationToken> exit_done;
};

// What must be stopped to end the connection.
using EngineSlot = std::variant<std::monostate, ServiceEngine, LocalEngine>;

// The connection's fields that its status shows: the connection record holds them, the status snapshot copies
// them, and the service watch compares them to publish only real changes.
struct StatusFields {
    ConnState state = ConnState::Disconnected;
    std::optional<ConnMode> mode;
    std::optional<std::int64_t> proxy_id;
    std::optional<std::string> proxy_name;
    std::optional<std::uint64_t> since;
    std::optional<std::string> error;
    std::optional<std::string> exit_ip;
    bool kill_switch_active = false;
    bool operator==(const StatusFields&) const = default;
};

// The connection as the GUI program sees it; created disconnected with every counter at zero.
struct ConnectionState : StatusFields {
    std::optional<model::Routing> live_routing;  // the routing the running connection was started with
    EngineSlot engine;
    std::uint64_t generation = 0;
};

// The record's status fields alone.
inline const StatusFields& status_fields(const ConnectionState& c) {
    return c;
}

// The last Clash API traffic reading and the rates derived from it.
struct TrafficState {
    std::optional<std::chrono::steady_clock::time_point> read_at;
    std::uint64_t up_total = 0;
    std::uint64_t down_total = 0;
    std::uint64_t up_rate = 0;
    std::uint64_t down_rate = 0;
};

struct RotationState {
    std::optional<std::uint64_t> next_at;  // Unix seconds
    std::optional<std::string> error;
    std::optional<rt::CancellationToken> timer;
    bool rotating = false;
    std::uint64_t turn =
        0;  // moved on by every manual connection change, so a waiting automatic turn gives up
};

}  // namespace kavrel::core
