#pragma once

// Floors: the same work done by a plain tool outside the program (sqlite3, openssl, sing-box alone),
// measured the way the program's figure is, so that each figure can be printed beside what it could reach.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

extern char** environ;

namespace kavrel::bench {

struct ToolRun {
    double seconds = 0;  // wall time from start to exit
    double peak_mb = 0;  // the tool's own peak resident size
};

// Runs argv (no shell; the program looked up in PATH) through peak-of, with its output thrown away. Nothing
// when it cannot start or does not end with status 0.
inline std::optional<ToolRun> run_tool(const std::vector<std::string>& argv) {
    std::vector<char*> args{const_cast<char*>(KAVREL_PEAK_OF)};
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) return std::nullopt;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    pid_t pid = -1;
    int rc = posix_spawn(&pid, KAVREL_PEAK_OF, &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    std::string text;
    char buf[256];
    for (ssize_t n; rc == 0 && (n = ::read(out[0], buf, sizeof buf)) > 0;)
        text.append(buf, static_cast<std::size_t>(n));
    ::close(out[0]);
    if (rc != 0) return std::nullopt;
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return std::nullopt;
    ToolRun run;
    long peak_kib = 0;
    if (std::sscanf(text.c_str(), "%lf %ld", &run.seconds, &peak_kib) != 2) return std::nullopt;
    run.peak_mb = static_cast<double>(peak_kib) / 1024.0;
    return run;
}

// The fastest of n runs (with that run's peak), as a benchmark's own figure is taken on a warm machine.
inline std::optional<ToolRun> best_tool_run(const std::vector<std::string>& argv, int n) {
    std::optional<ToolRun> best;
    for (int i = 0; i < n; ++i) {
        auto run = run_tool(argv);
        if (!run) return std::nullopt;
        if (!best || run->seconds < best->seconds) best = run;
    }
    return best;
}

}  // namespace kavrel::bench
