#pragma once

#include <sys/types.h>

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "kavrel/platform/identity.hpp"
#include "kavrel/platform/sys_error.hpp"

// Starting a program as a child that dies with its owner (our counterpart of a kill-on-close job). No shell
// is involved: the child runs argv[0], a path, with the arguments as given. It leads a process group of its
// own, gets SIGKILL when the thread that forked it ends (PR_SET_PDEATHSIG), starts with default signal
// handling and nothing blocked, reads /dev/null as its standard input and inherits no descriptor but its
// standard streams and those handed to it.
namespace kavrel::platform {

struct SpawnOptions {
    std::filesystem::path cwd;  // empty: the caller's
    bool merge_output = false;  // standard error goes into the pipe of standard output
    // Descriptors of ours the child gets as its 3, 4, …; the caller keeps its own.
    std::vector<int> handed = {};
    // The child outlives us instead: a session of its own, no death signal, not our child once started (a
    // second fork hands it to init), standard input and output on /dev/null and our standard error. The
    // result then holds its pid, which is not ours to wait for, and no descriptors.
    bool detached = false;
    // Standard output and error go to /dev/null as well: no pipes come back.
    bool quiet = false;
    // The environment as "NAME=value" lines; none: ours.
    std::optional<std::vector<std::string>> env = std::nullopt;
    // The child runs as this user (we need the rights to switch); the working folder is reached with its
    // rights, and the program must be one it may run.
    std::optional<Identity> as = std::nullopt;
};

// A started child. The descriptors are close-on-exec and owned by the caller.
struct Spawned {
    pid_t pid = -1;
    int out = -1;  // reading end of the child's standard output; -1 when quiet or detached
    int err = -1;  // reading end of its standard error; -1 when merged into out, quiet or detached
};

// Forks and execs. Only async-signal-safe calls run between the two; a failure of any step in the child, the
// exec included, comes back as its system error (the child is reaped then). An exec refused because the
// program is still open for writing somewhere (ETXTBSY: a file just written, in the instant another thread's
// fork holds it) is tried again for a second.
std::expected<Spawned, SysError> spawn_child(const std::vector<std::string>& argv,
                                             const SpawnOptions& options = {});

// Waits for a child of ours to end, through interrupted waits: its wait status (read with sys/wait.h's
// macros), or the system error when there is no such child to wait for.
std::expected<int, SysError> wait_child(pid_t pid);

}  // namespace kavrel::platform
