#include "kavrel/desktop_proxy/guard.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <thread>

#include <fmt/format.h>

#include "kavrel/desktop_proxy/marker.hpp"

namespace kavrel::desktop_proxy {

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
    if (args.size() % 2 != 0 || !marker || !values || !desktop || !kioslaverc || job.marker.empty() ||
        job.values_file.empty())
        return std::nullopt;
    return job;
}

namespace {

// A killed kavrel's files close one by one: the pipe can end before its writer lock is let go. Its lock is
// given a moment to go, so that the record is not left as a live kavrel's; a live kavrel's is left after it.
// The writer is the last marker's that could be read (MarkerCopy, read again just before).
void wait_for_dying_writer(const std::filesystem::path& marker, const std::optional<Marker>& named) {
    if (!named || !named->writer) return;
    const auto deadline = std::chrono::steady_clock::now() + kDyingWriterWait;
    while (writer_alive(marker, *named->writer) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
}

// The last marker that could be read, followed while kavrel runs: the record of a move is in that one file,
// so one damaged or deleted meanwhile is put back from here once kavrel is gone.
class MarkerCopy {
  public:
    explicit MarkerCopy(const std::filesystem::path& marker)
        : marker_(marker), changes_(::inotify_init1(IN_CLOEXEC | IN_NONBLOCK)) {
        if (changes_.valid() && ::inotify_add_watch(changes_.get(), marker.parent_path().c_str(),
                                                    IN_CLOSE_WRITE | IN_MOVED_TO) < 0)
            changes_.reset();
        read_again();
    }
    int fd() const { return changes_.valid() ? changes_.get() : -1; }
    void read_again() {
        if (changes_.valid()) {
            alignas(inotify_event) char events[4096];
            while (::read(changes_.get(), events, sizeof events) > 0) {
            }
        }
        if (auto m = read_marker(marker_)) last_ = std::move(m);
    }
    const std::optional<Marker>& last() const { return last_; }

  private:
    std::filesystem::path marker_;
    platform::OwnedFd changes_;
    std::optional<Marker> last_;
};

}  // namespace

int run_guard(const GuardJob& job, int pipe, std::string& error) {
    MarkerCopy copy(job.marker);
    char buf[64];
    for (;;) {
        pollfd waits[2] = {{pipe, POLLIN, 0}, {copy.fd(), POLLIN, 0}};
        if (::poll(waits, 2, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if ((waits[1].revents & POLLIN) != 0) copy.read_again();
        if (waits[0].revents == 0) continue;
        auto n = ::read(pipe, buf, sizeof buf);
        if (n > 0 && std::memchr(buf, kGuardReleased, static_cast<std::size_t>(n)) != nullptr) return 0;
        if (n > 0 || (n < 0 && errno == EINTR)) continue;
        break;
    }
    copy.read_again();
    wait_for_dying_writer(job.marker, copy.last());
    // Never beside a kavrel inside its move: without the lock the marker is the next start's.
    auto locked = ProxyFileLock::take(job.marker);
    if (!locked.held()) {
        error = fmt::format(fmt::runtime(kRestoreProxyFailed), kLockNotTaken);
        return 1;
    }
    copy.read_again();
    if (!read_marker(job.marker) && copy.last()) {
        // Put back as it was last read; a failure leaves the rest to the port's older records.
        (void)write_marker(job.marker, *copy.last());
    }
    LinuxSystemProxy ops(job.values_file, true, job.session);
    auto settled = settle_marker(ops, job.marker, std::nullopt);
    if (settled) return 0;
    error = settled.error();
    return 1;
}

void ignore_ending_signals() {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    for (int sig = 1; sig < NSIG; ++sig) {
        // SIGCHLD and SIGCONT end nothing, and ignoring SIGCHLD would change how children are waited for.
        if (sig == SIGKILL || sig == SIGSTOP || sig == SIGCHLD || sig == SIGCONT) continue;
        // A fault of the program itself still ends it: the kernel puts the default back for those.
        if (::sigaction(sig, &ignore, nullptr) == 0 || errno != EINVAL) continue;
        // The C library's own two real-time signals (below SIGRTMIN), which it lets no one set and unblocks
        // in every thread it starts: ignored through the kernel's own call. Nothing here uses them (thread
        // cancellation, changing a threaded process's ids).
        struct {
            void (*handler)(int);
            unsigned long flags;
            void (*restorer)();
            std::uint64_t mask;
        } raw{SIG_IGN, 0, nullptr, 0};
        ::syscall(SYS_rt_sigaction, sig, &raw, nullptr, sizeof raw.mask);
    }
}

}  // namespace kavrel::desktop_proxy
