#include "kavrel/platform/spawn.hpp"

#include <fcntl.h>
#include <linux/close_range.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

namespace kavrel::platform {

namespace {

void close_fd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

// Writes errno to the report pipe and ends the forked child. Async-signal-safe only.
[[noreturn]] void child_fail(int report) {
    int err = errno;
    [[maybe_unused]] ssize_t n = ::write(report, &err, sizeof err);
    ::_exit(127);
}

// The forking thread's mask and the dispositions it ignores would carry over the exec.
void reset_signals() {
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    for (int sig = 1; sig < NSIG; ++sig)
        if (sig != SIGKILL && sig != SIGSTOP) ::signal(sig, SIG_DFL);
}

}  // namespace

std::expected<Spawned, SysError> spawn_child(const std::vector<std::string>& argv,
                                             const SpawnOptions& options) {
    if (argv.empty()) return std::unexpected(SysError::from_errno(EINVAL));
    // Everything the child needs is prepared before the fork.
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    const char* cwd = options.cwd.empty() ? nullptr : options.cwd.c_str();
    const bool detached = options.detached;

    // Read and write: a detached child's output goes there too.
    int null_dev = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    int out[2] = {-1, -1}, err[2] = {-1, -1}, report[2] = {-1, -1};
    // The handed descriptors, copied above every number they go to so that none overwrites another.
    std::vector<int> handed;
    auto cleanup = [&] {
        close_fd(null_dev);
        for (int* p : {out, err, report}) close_fd(p[0]), close_fd(p[1]);
        for (int& h : handed) close_fd(h);
    };
    if (null_dev < 0 || ::pipe2(out, O_CLOEXEC) != 0 ||
        (!options.merge_output && ::pipe2(err, O_CLOEXEC) != 0) || ::pipe2(report, O_CLOEXEC) != 0) {
        int e = errno;
        cleanup();
        return std::unexpected(SysError::from_errno(e));
    }
    for (int fd : options.handed) {
        int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 3 + static_cast<int>(options.handed.size()));
        if (copy < 0) {
            int e = errno;
            cleanup();
            return std::unexpected(SysError::from_errno(e));
        }
        handed.push_back(copy);
    }
    const int err_target = options.merge_output ? out[1] : err[1];
    const pid_t parent = ::getpid();

    pid_t pid = ::fork();
    if (pid < 0) {
        int e = errno;
        cleanup();
        return std::unexpected(SysError::from_errno(e));
    }
    if (pid == 0) {
        if (detached) {
            // A session of its own, then a second fork whose first half ends at once: init adopts the child.
            if (::setsid() < 0) child_fail(report[1]);
            pid_t again = ::fork();
            if (again < 0) child_fail(report[1]);
            if (again > 0) ::_exit(0);
        } else {
            ::setpgid(0, 0);
            if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) child_fail(report[1]);
            // The owner may have died before the signal was armed.
            if (::getppid() != parent) ::_exit(127);
        }
        reset_signals();
        if (::dup2(null_dev, 0) < 0) child_fail(report[1]);
        if (detached ? ::dup2(null_dev, 1) < 0 : (::dup2(out[1], 1) < 0 || ::dup2(err_target, 2) < 0))
            child_fail(report[1]);
        // Descriptors other code of the process left inheritable must not leak into the child.
        ::syscall(SYS_close_range, 3U, ~0U, CLOSE_RANGE_CLOEXEC);
        for (std::size_t i = 0; i < handed.size(); ++i)
            if (::dup2(handed[i], 3 + static_cast<int>(i)) < 0) child_fail(report[1]);
        if (cwd && ::chdir(cwd) != 0) child_fail(report[1]);
        ::execv(args[0], args.data());
        child_fail(report[1]);
    }

    close_fd(null_dev);
    close_fd(out[1]);
    close_fd(err[1]);
    close_fd(report[1]);
    for (int& h : handed) close_fd(h);
    int child_errno = 0;
    ssize_t n;
    do {
        n = ::read(report[0], &child_errno, sizeof child_errno);
    } while (n < 0 && errno == EINTR);
    close_fd(report[0]);
    const bool failed = n == static_cast<ssize_t>(sizeof child_errno);
    if (failed || detached) {
        // Reaps the child that failed, or the first half of a detached one (the child itself is init's).
        while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
        }
        close_fd(out[0]);
        close_fd(err[0]);
        if (failed) return std::unexpected(SysError::from_errno(child_errno));
        return Spawned{};
    }
    return Spawned{pid, out[0], err[0]};
}

}  // namespace kavrel::platform
