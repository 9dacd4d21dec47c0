#pragma once

#include <sys/types.h>

#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "kavrel/ipc/socket.hpp"
#include "kavrel/update_sign/settings.hpp"
#include "linux_backend.hpp"
#include "log.hpp"
#include "paths.hpp"
#include "pipe_server.hpp"

namespace kavrel::service {

inline constexpr std::string_view kVersion = "1.10.0";

// Where the service keeps its state and listens. Production uses the defaults; tests pass their own.
struct RunConfig {
    std::filesystem::path state_root{kDefaultStateRoot};
    std::filesystem::path socket_path{ipc::kSocketPath};
    std::optional<std::filesystem::path> engine;  // sing-box; default: beside the program
    std::optional<uid_t> allow_uid;               // served besides root and the active session's user
    std::chrono::milliseconds read_timeout = std::chrono::seconds(60);
    std::chrono::milliseconds write_timeout = std::chrono::seconds(10);
    TunWait tun_wait;
    std::string verify_key{update_sign::settings::verify_key};  // the key updates must be signed with
};

// The uid of the user of the active graphical session on seat0, from logind.
std::optional<uid_t> active_session_uid();

// Root, the active session's user, or the explicitly allowed uid.
PeerPolicy default_policy(std::optional<uid_t> allow_uid);

// The service from start to stop: instance guard, folders, log, update handler, controller, socket server
// until stop is raised, then the controller's shutdown. on_ready is called once clients can connect.
std::expected<void, std::string> run(const RunConfig& config, StopSignal& stop,
                                     const std::function<void()>& on_ready, Log& log);

}  // namespace kavrel::service
