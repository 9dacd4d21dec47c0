#pragma once

#include <sys/types.h>

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "kavrel/platform/identity.hpp"

namespace kavrel::service_update {

struct SpawnSpec {
    std::filesystem::path program;
    std::vector<std::string> argv;  // argv[0] included; the program gets its path there
    std::filesystem::path working_dir;
    std::vector<std::string> env;          // "NAME=value"
    std::optional<platform::Identity> as;  // run as this user instead of the caller
};

// Starts the program detached: a double fork, its own session and process group, standard streams on
// /dev/null, signals reset, no descriptor inherited; it is never waited for. Returns its pid once exec
// succeeded, or the error of the failing step.
std::expected<pid_t, std::error_code> spawn_detached(const SpawnSpec& spec);

// True when this process runs as a systemd unit: a program it starts would share the unit's cgroup and die
// with it, so starts go through a transient unit instead.
bool under_systemd();

// The systemd-run command line that starts spec as its own transient service unit named unit.
std::vector<std::string> systemd_run_argv(const std::string& unit, const SpawnSpec& spec);

// Runs argv (no shell) to completion with its output on /dev/null; its exit code, or -1 when it did not exit.
std::expected<int, std::error_code> run_and_wait(const std::vector<std::string>& argv);

// The current environment as "NAME=value" lines.
std::vector<std::string> current_environment();

}  // namespace kavrel::service_update
