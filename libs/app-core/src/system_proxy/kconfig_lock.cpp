/*
 * Holds a KDE-style lock on a config file by creating a second file with ".lock" added to its
 * name. Creating that file exclusively decides who gets the lock; its three lines name the pid,
 * program and host of the holder so that others can tell a dead holder from a live one. A taker
 * that finds the file removes it when stale, or else sleeps and tries again until its deadline.
 * The holder also keeps a flock on the open file, which stops a stale verdict from removing it.
 */
#include "kconfig_lock.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>
#include <climits>
#include <string>
#include <thread>

#include "kavrel/platform/read_file.hpp"
#include "kavrel/platform/write_file.hpp"
#include "proxy_values.hpp"

namespace kavrel::core {

namespace {

constexpr auto kStaleAfter = std::chrono::seconds(30);

std::string host_name() {
    // The array is zeroed and gethostname is told one byte less, so the name stays terminated even
    // if it is cut short.
    char name[HOST_NAME_MAX + 1] = {};
    if (::gethostname(name, sizeof name - 1) != 0) return {};
    return name;
}

// The file name of the program a process runs, as KDE compares it with the lock's program name.
std::string program_of(const std::string& pid) {
    std::error_code ec;
    std::string exe = std::filesystem::read_symlink("/proc/" + pid + "/exe", ec).string();
    if (ec) return {};
    // Linux adds this mark to the link once the executable is unlinked, as when a package upgrade
    // replaces it. Left in place, it would make a running holder look like another program.
    constexpr std::string_view deleted = " (deleted)";
    if (exe.ends_with(deleted)) exe.resize(exe.size() - deleted.size());
    return std::filesystem::path(exe).filename().string();
}

// True when the holder written in the lock is gone, or the lock is older than KDE lets one live.
bool stale(const std::filesystem::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return false;
    auto age = std::chrono::system_clock::now() - std::chrono::system_clock::from_time_t(st.st_mtime);
    // A time more than 30 seconds in the future counts as stale too, or a clock set back would
    // keep an abandoned lock alive until it caught up.
    if (age > kStaleAfter || age < -kStaleAfter) return true;
    auto text = platform::read_file(path, 4096);
    if (!text) return false;
    std::vector<std::string> lines;
    split_each(*text, '\n', [&](std::string_view line) { lines.emplace_back(line); });
    // The holder creates the file before it writes the lines, so short content may belong to a
    // live holder; age alone decides then.
    if (lines.size() < 3) return false;
    const std::string& pid = lines[0];
    if (pid.empty() || pid.find_first_not_of("0123456789") != std::string::npos) return false;
    // A pid means nothing on another machine, so a lock from a different host goes stale by age
    // only.
    if (!lines[2].empty() && lines[2] != host_name()) return false;
    // Signal 0 just probes for the process. EPERM means it exists under another user, so only
    // ESRCH proves it gone.
    if (::kill(static_cast<pid_t>(std::stoll(pid)), 0) != 0 && errno == ESRCH) return true;
    std::string running = program_of(pid);
    // The pid may have passed to a different program since. An unreadable exe link gives an empty
    // name, which proves nothing, so the lock then counts as held.
    return !running.empty() && running != std::filesystem::path(lines[1]).filename().string();
}

// Removes a stale lock unless its holder still holds its flock.
bool remove_stale(const std::filesystem::path& path) {
    platform::OwnedFd fd(::open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW));
    return fd.valid() && ::flock(fd.get(), LOCK_EX | LOCK_NB) == 0 && ::unlink(path.c_str()) == 0;
}

}  // namespace

std::expected<KConfigLock, int> KConfigLock::take(const std::filesystem::path& file,
                                                  std::chrono::milliseconds wait) {
    const std::filesystem::path path = file.string() + ".lock";
    const auto deadline = std::chrono::steady_clock::now() + wait;
    auto pause = std::chrono::milliseconds(10);
    for (;;) {
        platform::OwnedFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666));
        if (fd.valid()) {
            ::flock(fd.get(), LOCK_EX | LOCK_NB);
            auto content = fmt::format("{}\n{}\n{}\n", ::getpid(), program_of("self"), host_name());
            if (auto w = platform::write_all(fd.get(), content); !w) {
                ::unlink(path.c_str());
                return std::unexpected(w.error());
            }
            return KConfigLock(path, std::move(fd));
        }
        if (errno != EEXIST) return std::unexpected(errno);
        if (stale(path) && remove_stale(path)) continue;
        // The deadline is tested after an attempt, so a wait of zero still tries once.
        if (std::chrono::steady_clock::now() >= deadline) return std::unexpected(EWOULDBLOCK);
        std::this_thread::sleep_for(pause);
        // The pauses run 10, 20, 40, 80, 160 and then 200 ms.
        pause = std::min(pause * 2, std::chrono::milliseconds(200));
    }
}

KConfigLock::~KConfigLock() {
    if (!fd_.valid()) return;
    ::unlink(path_.c_str());
    // The descriptor closes after the unlink, so the flock covers the file for as long as the path
    // names it.
    fd_.reset();
}

}  // namespace kavrel::core
