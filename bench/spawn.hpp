#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/types.h>

#include <optional>

extern char** environ;

namespace kavrel::bench {

// Starts argv[0] (looked up in PATH; argv ends with nullptr) with its output thrown away; its process id.
inline std::optional<pid_t> spawn_quiet(char* const argv[]) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return std::nullopt;
    return pid;
}

}  // namespace kavrel::bench
