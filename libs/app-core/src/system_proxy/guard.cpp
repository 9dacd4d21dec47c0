/*
 * Carries a guard job across a command line and then runs it. One function flattens the job into
 * name and value pairs, a second rebuilds it from such pairs, and the third blocks until a pipe
 * ends, takes the lock for the marker and settles that marker against the Linux proxy settings.
 * The pipe carries no message; its end is the signal.
 */
#include "kavrel/core/system_proxy/guard.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "kavrel/core/system_proxy/system_proxy.hpp"

namespace kavrel::core {

std::vector<std::string> guard_arguments(const GuardJob& job) {
    std::vector<std::string> out{
        "--marker",  job.marker.string(),         "--values",     job.values_file.string(),
        "--desktop", job.session.current_desktop, "--kioslaverc", job.session.kioslaverc.string()};
    for (const auto& dir : job.session.config_dirs) {
        out.emplace_back("--config-dir");
        out.push_back(dir.string());
    }
    return out;
}

std::optional<GuardJob> parse_guard_arguments(const std::vector<std::string_view>& args) {
    GuardJob job;
    bool marker = false, values = false, desktop = false, kioslaverc = false;
    for (std::size_t i = 0; i + 1 < args.size(); i += 2) {
        std::string_view name = args[i];
        std::string_view value = args[i + 1];
        // exchange sets the flag and returns its former value, so a second --marker gives false,
        // drops through the chain to the last else and rejects the whole list.
        auto once = [](bool& seen) { return !std::exchange(seen, true); };
        if (name == "--marker" && once(marker)) {
            job.marker = value;
        } else if (name == "--values" && once(values)) {
            job.values_file = value;
        } else if (name == "--desktop" && once(desktop)) {
            job.session.current_desktop = value;
        } else if (name == "--kioslaverc" && once(kioslaverc)) {
            job.session.kioslaverc = value;
        } else if (name == "--config-dir") {
            job.session.config_dirs.emplace_back(value);
        } else {
            return std::nullopt;
        }
    }
    // The loop stops before a lone last argument, so an odd count is caught here. The desktop and
    // kioslaverc values may be empty as long as their options were given.
    if (args.size() % 2 != 0 || !marker || !values || !desktop || !kioslaverc || job.marker.empty() ||
        job.values_file.empty())
        return std::nullopt;
    return job;
}

int run_guard(const GuardJob& job, int pipe, int marker_fd, std::string& error) {
    char buf[64];
    for (;;) {
        auto n = ::read(pipe, buf, sizeof buf);
        // Received bytes are thrown away and an interrupted read is tried again. Zero, which means
        // the write end is closed everywhere, or another error ends the wait.
        if (n > 0 || (n < 0 && errno == EINTR)) continue;
        break;
    }
    auto locked = ProxyFileLock::take(job.marker);
    // A later connection's marker is another file: its own guardian watches it.
    struct stat held {};
    struct stat now {};
    // An inode number is unique only within one file system, so the device is compared too. A
    // marker that is already gone also returns 0.
    if (::fstat(marker_fd, &held) != 0 || ::stat(job.marker.c_str(), &now) != 0 ||
        held.st_ino != now.st_ino || held.st_dev != now.st_dev)
        return 0;
    LinuxSystemProxy ops(job.values_file, true, job.session);
    auto settled = settle_marker(ops, job.marker);
    if (settled) return 0;
    error = settled.error();
    return 1;
}

}  // namespace kavrel::core
