// peak-of PROGRAM ARGS...: runs the program with its output thrown away and prints its wall time in seconds,
// its peak resident size in KiB and the processor time of all its threads in seconds. A child started
// straight from a large benchmark inherits that process's peak as its own; started from this small process it
// shows its own.
#include <sys/resource.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>

#include "spawn.hpp"

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: peak-of PROGRAM ARGS...\n");
        return 2;
    }
    const auto start = std::chrono::steady_clock::now();
    auto pid = kavrel::bench::spawn_quiet(argv + 1);
    if (!pid) return 127;
    int status = 0;
    rusage usage{};
    if (::wait4(*pid, &status, 0, &usage) != *pid) return 127;
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    auto cpu = [](const timeval& t) {
        return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
    };
    std::printf("%.6f %ld %.6f\n", seconds, usage.ru_maxrss, cpu(usage.ru_utime) + cpu(usage.ru_stime));
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
}
