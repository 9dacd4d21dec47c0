#include "kavrel/desktop_proxy/kconfig_lock.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>
#include <charconv>
#include <climits>
#include <optional>
#include <string>
#include <thread>

#include "kavrel/desktop_proxy/proxy_values.hpp"
#include "kavrel/platform/read_file.hpp"
#include "kavrel/platform/write_file.hpp"

namespace kavrel::desktop_proxy {

namespace {

constexpr auto kStaleAfter = std::chrono::seconds(30);
// A lock that names no holder is one being made (its maker writes the holder right after creating it and
// taking its flock) or a damaged one. Past this age, with no flock on it, it is a damaged one.
constexpr auto kNamelessAfter = std::chrono::seconds(1);

std::string host_name() {
    char name[HOST_NAME_MAX + 1] = {};
    if (::gethostname(name, sizeof name - 1) != 0) return {};
    return name;
}

// The file name of the program a process runs, as KDE compares it with the lock's program name.
std::string program_of(const std::string& pid) {
    std::error_code ec;
    std::string exe = std::filesystem::read_symlink("/proc/" + pid + "/exe", ec).string();
    if (ec) return {};
    constexpr std::string_view deleted = " (deleted)";
    if (exe.ends_with(deleted)) exe.resize(exe.size() - deleted.size());
    return std::filesystem::path(exe).filename().string();
}

// Who a lock names: its process id, program and host, one a line.
struct Holder {
    pid_t pid = 0;
    std::string program;
    std::string host;
};

// None for anything else: too few lines, or a first line that is not a process id (a number too long for
// one included).
std::optional<Holder> parse_holder(std::string_view text) {
    std::vector<std::string_view> lines;
    split_each(text, '\n', [&](std::string_view line) { lines.push_back(line); });
    if (lines.size() < 3) return std::nullopt;
    Holder holder{0, std::string(lines[1]), std::string(lines[2])};
    const std::string_view pid = lines[0];
    auto [end, ec] = std::from_chars(pid.data(), pid.data() + pid.size(), holder.pid);
    if (ec != std::errc() || end != pid.data() + pid.size() || holder.pid <= 0) return std::nullopt;
    return holder;
}

// True when the lock file is no one's: its holder gone (no such process here, or one running another
// program), older than KDE lets a lock live, or naming no holder for longer than its making takes.
bool stale(const std::filesystem::path& path, const struct stat& st) {
    const auto written =
        std::chrono::system_clock::time_point(std::chrono::duration_cast<std::chrono::system_clock::duration>(
            std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
    auto age = std::chrono::system_clock::now() - written;
    if (age < age.zero()) age = -age;
    if (age > kStaleAfter) return true;
    auto text = platform::read_file(path, 4096);
    auto holder = text ? parse_holder(*text) : std::nullopt;
    if (!holder) return age > kNamelessAfter;
    if (!holder->host.empty() && holder->host != host_name()) return false;
    if (::kill(holder->pid, 0) != 0 && errno == ESRCH) return true;
    std::string running = program_of(std::to_string(holder->pid));
    return !running.empty() && running != std::filesystem::path(holder->program).filename().string();
}

// Removes a stale lock file unless someone still holds its flock (whatever the file says, that one uses it)
// or it was replaced meanwhile. A file that cannot be opened is no lock of KDE's, which makes them readable.
bool remove_stale(const std::filesystem::path& path) {
    platform::OwnedFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    if (fd.valid()) {
        struct stat opened {};
        struct stat now {};
        if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0 || ::fstat(fd.get(), &opened) != 0 ||
            ::lstat(path.c_str(), &now) != 0 || opened.st_ino != now.st_ino || opened.st_dev != now.st_dev)
            return false;
    } else if (errno != EACCES) {
        return false;
    }
    return ::unlink(path.c_str()) == 0 || errno == ENOENT;
}

enum class Cleared { No, Yes, NeverLockable };

// Clears the lock's path of whatever keeps the lock from being made there and is no one's lock: a stale lock
// file, or anything but a file (KDE's writers make only files): a symbolic link (removed, never followed), a
// FIFO, a socket, an empty folder. A folder with files in it is never removed; no one can make the lock then.
Cleared clear(const std::filesystem::path& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return errno == ENOENT ? Cleared::Yes : Cleared::No;
    if (S_ISDIR(st.st_mode)) {
        if (::rmdir(path.c_str()) == 0 || errno == ENOENT) return Cleared::Yes;
        return errno == ENOTEMPTY || errno == EEXIST ? Cleared::NeverLockable : Cleared::No;
    }
    if (!S_ISREG(st.st_mode))
        return ::unlink(path.c_str()) == 0 || errno == ENOENT ? Cleared::Yes : Cleared::No;
    return stale(path, st) && remove_stale(path) ? Cleared::Yes : Cleared::No;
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
        switch (clear(path)) {
            case Cleared::Yes:
                continue;
            case Cleared::NeverLockable:
                // No writer of KDE's can hold the lock, so there is no one to keep out.
                return KConfigLock(path, platform::OwnedFd());
            case Cleared::No:
                break;
        }
        if (std::chrono::steady_clock::now() >= deadline) return std::unexpected(EWOULDBLOCK);
        std::this_thread::sleep_for(pause);
        pause = std::min(pause * 2, std::chrono::milliseconds(200));
    }
}

KConfigLock::~KConfigLock() {
    if (!fd_.valid()) return;
    ::unlink(path_.c_str());
    fd_.reset();
}

}  // namespace kavrel::desktop_proxy
