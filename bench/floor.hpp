#pragma once

// Floors: the same work done by a plain tool outside the program (sqlite3, openssl, sing-box alone),
// measured the way the program's figure is, so that each figure can be printed beside what it could reach.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "kavrel/testkit/local_engine.hpp"
#include "spawn.hpp"

extern char** environ;

namespace kavrel::bench {

struct ToolRun {
    double seconds = 0;      // wall time from start to exit
    double peak_mb = 0;      // the tool's own peak resident size
    double cpu_seconds = 0;  // processor time of all its threads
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
    if (std::sscanf(text.c_str(), "%lf %ld %lf", &run.seconds, &peak_kib, &run.cpu_seconds) != 3)
        return std::nullopt;
    run.peak_mb = static_cast<double>(peak_kib) / 1024.0;
    return run;
}

// n runs: the mean times (as a benchmark's own figure is the mean of its iterations) and the highest peak.
inline std::optional<ToolRun> tool_runs(const std::vector<std::string>& argv, int n) {
    ToolRun all;
    for (int i = 0; i < n; ++i) {
        auto run = run_tool(argv);
        if (!run) return std::nullopt;
        all.seconds += run->seconds / n;
        all.cpu_seconds += run->cpu_seconds / n;
        all.peak_mb = std::max(all.peak_mb, run->peak_mb);
    }
    return all;
}

// sing-box alone, started from config (which opens a mixed inbound on 127.0.0.1:port) in dir: the seconds
// until the inbound accepts a connection, the best of n starts; nothing when it never does within 10 s.
inline std::optional<double> bare_engine_start(const std::filesystem::path& sing_box,
                                               const std::filesystem::path& config,
                                               const std::filesystem::path& dir, std::uint16_t port, int n) {
    double total = 0;
    for (int i = 0; i < n; ++i) {
        std::vector<std::string> argv = {sing_box.string(), "run", "-c", config.string(), "-D", dir.string(),
                                         "--disable-color"};
        std::vector<char*> args;
        for (auto& a : argv) args.push_back(a.data());
        args.push_back(nullptr);
        const auto start = std::chrono::steady_clock::now();
        auto spawned = spawn_quiet(args.data());
        if (!spawned) return std::nullopt;
        const pid_t pid = *spawned;
        const auto deadline = start + std::chrono::seconds(10);
        bool up = false;
        while (!(up = testkit::loopback_accepts(port)) && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::microseconds(500));
        const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
        if (!up) return std::nullopt;
        total += took;
    }
    return total / n;
}

}  // namespace kavrel::bench
