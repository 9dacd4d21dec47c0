#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "kavrel/service_update/spawn.hpp"

namespace kavrel::service_update {

// The environment of the user's session: passwd values, the runtime folder and the graphical and bus
// variables of the session leader's environment (NAME=value lines of /proc/PID/environ).
std::vector<std::string> session_environment(const std::string& user, const std::string& home,
                                             const std::string& shell, uid_t uid, std::uint32_t session,
                                             const std::vector<std::string>& leader_env);

// The environment of a running process of the user's that belongs to the session (in_session) and knows the
// display (DISPLAY or WAYLAND_DISPLAY); empty when there is none. The session leader is usually the login
// process, started before the desktop, so its environment alone often lacks the display.
std::vector<std::string> display_environment(uid_t uid, const std::function<bool(pid_t)>& in_session);

// Starts program as the user of the given session, with that user's environment and workdir, not waited for.
std::expected<void, std::string> launch_app_in_session(std::uint32_t session,
                                                       const std::filesystem::path& program,
                                                       const std::filesystem::path& workdir);

// Starts program as uid with env; through a transient unit when the service runs under systemd.
std::expected<void, std::string> launch_app_as(uid_t uid, const std::filesystem::path& program,
                                               const std::filesystem::path& workdir,
                                               std::vector<std::string> env, bool use_systemd);

// What the after-update task needs from the service.
struct AfterUpdateOps {
    // Waits; false when the service is stopping and the task must end.
    std::function<bool(std::chrono::seconds)> wait;
    std::function<std::expected<void, std::string>(
        std::uint32_t session, const std::filesystem::path& program, const std::filesystem::path& workdir)>
        launch;
    std::function<void(std::string_view)> log;
};

// After every start: relaunch the GUI program in the recorded session 3 s after start-up (when there was a
// valid marker), then clean installer copies 120 s later.
void after_update(std::optional<std::uint32_t> session, const std::filesystem::path& install_dir,
                  const std::filesystem::path& update_dir, const AfterUpdateOps& ops);

// Runs after_update on its own thread with the real launcher; stopping the thread ends the waits early.
std::jthread start_after_update(std::optional<std::uint32_t> session, std::filesystem::path install_dir,
                                std::filesystem::path update_dir, std::function<void(std::string_view)> log);

}  // namespace kavrel::service_update
