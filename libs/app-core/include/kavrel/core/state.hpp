#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "kavrel/core/settings.hpp"
#include "kavrel/model/routing.hpp"
#include "kavrel/rt/cancellation.hpp"

namespace kavrel::core {

// A value behind its own mutex, held only for short work that never waits.
template <class T>
struct Guarded {
    template <class... A>
    explicit Guarded(A&&... args) : value(std::forward<A>(args)...) {}
    std::mutex mutex;
    T value;
};

enum class ConnState { Disconnected, Connecting, Connected, Reconnecting, Error };

// The connection as the GUI program sees it; created disconnected with every counter at zero.
struct ConnectionState {
    ConnState state = ConnState::Disconnected;
    std::optional<ConnMode> mode;
    std::optional<std::int64_t> proxy_id;
    std::optional<std::string> proxy_name;
    std::optional<std::uint64_t> since;
    std::optional<std::string> error;
    std::optional<std::string> exit_ip;
    std::optional<model::Routing> live_routing;
    std::uint64_t generation = 0;
};

// The last Clash API traffic reading and the rates derived from it.
struct TrafficState {
    std::optional<std::chrono::steady_clock::time_point> read_at;
    std::uint64_t up_total = 0;
    std::uint64_t down_total = 0;
    std::uint64_t up_rate = 0;
    std::uint64_t down_rate = 0;
};

// Hashes of installed files, keyed by file; the pending update and last check result are the update
// client's.
struct UpdateState {
    std::map<std::filesystem::path, std::string> file_hashes;
};

struct RotationState {
    std::optional<std::uint64_t> next_at;  // Unix seconds
    std::optional<std::string> error;
    std::optional<rt::CancellationToken> timer;
    bool rotating = false;
};

}  // namespace kavrel::core
