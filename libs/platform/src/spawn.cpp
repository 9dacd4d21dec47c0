#include "kavrel/platform/spawn.hpp"

#include <fcntl.h>
#include <linux/close_range.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <time.h>

#include "child.hpp"

namespace kavrel::platform {

namespace {

void close_fd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

// What the child tells us over the report pipe. One record per write, so that the records of the two halves
// of a detached start never interleave.
struct Report {
    enum Kind : int { started = 1, failed = 2 } kind;
    int value;  // the detached program's pid, or the errno of the step that failed
};

void send(int report, Report r) {
    [[maybe_unused]] ssize_t n = ::write(report, &r, sizeof r);
}

// Reports errno and ends the forked child. Async-signal-safe only.
[[noreturn]] void child_fail(int report, int err = errno) {
    send(report, {Report::failed, err});
    ::_exit(127);
}

std::vector<char*> c_strings(const std::vector<std::string>& strings) {
    std::vector<char*> out;
    for (const auto& s : strings) out.push_back(const_cast<char*>(s.c_str()));
    out.push_back(nullptr);
    return out;
}

}  // namespace

std::expected<Spawned, SysError> spawn_child(const std::vector<std::string>& argv,
                                             const SpawnOptions& options) {
    if (argv.empty()) return std::unexpected(SysError::from_errno(EINVAL));
    // Everything the child needs is prepared before the fork.
    std::vector<char*> args = c_strings(argv);
    std::vector<char*> env = options.env ? c_strings(*options.env) : std::vector<char*>{};
    const char* cwd = options.cwd.empty() ? nullptr : options.cwd.c_str();
    const bool detached = options.detached;
    const bool pipes = !detached && !options.quiet;

    // Read and write: output that is not ours to read goes there too.
    int null_dev = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    int out[2] = {-1, -1}, err[2] = {-1, -1}, report[2] = {-1, -1};
    // The handed descriptors, copied above every number they go to so that none overwrites another.
    std::vector<int> handed;
    auto cleanup = [&] {
        close_fd(null_dev);
        for (int* p : {out, err, report}) close_fd(p[0]), close_fd(p[1]);
        for (int& h : handed) close_fd(h);
    };
    if (null_dev < 0 || (pipes && ::pipe2(out, O_CLOEXEC) != 0) ||
        (pipes && !options.merge_output && ::pipe2(err, O_CLOEXEC) != 0) || ::pipe2(report, O_CLOEXEC) != 0) {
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
    const int out_target = pipes ? out[1] : null_dev;
    // A detached child that is not quiet keeps our standard error.
    const int err_target = pipes ? (options.merge_output ? out[1] : err[1]) : options.quiet ? null_dev : 2;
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
            if (again > 0) {
                send(report[1], {Report::started, again});
                ::_exit(0);
            }
        } else {
            ::setpgid(0, 0);
        }
        // Before the death signal is armed: a change of credentials disarms it.
        if (options.as)
            if (int e = child::become(*options.as); e != 0) child_fail(report[1], e);
        if (!detached) {
            if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) child_fail(report[1]);
            // The owner may have died before the signal was armed.
            if (::getppid() != parent) ::_exit(127);
        }
        child::reset_signals();
        if (::dup2(null_dev, 0) < 0 || ::dup2(out_target, 1) < 0) child_fail(report[1]);
        if (err_target != 2 && ::dup2(err_target, 2) < 0) child_fail(report[1]);
        // Descriptors other code of the process left inheritable must not leak into the child: where that
        // cannot be made sure of, the child does not start.
        if (::syscall(SYS_close_range, 3U, ~0U, CLOSE_RANGE_CLOEXEC) != 0) {
            // Kernels before 5.9 lack the call (ENOSYS), 5.9 and 5.10 its flag (EINVAL): the same through
            // /proc.
            if (errno != ENOSYS && errno != EINVAL) child_fail(report[1]);
            if (int e = child::cloexec_from(3); e != 0) child_fail(report[1], e);
        }
        for (std::size_t i = 0; i < handed.size(); ++i)
            if (::dup2(handed[i], 3 + static_cast<int>(i)) < 0) child_fail(report[1]);
        if (cwd && ::chdir(cwd) != 0) child_fail(report[1]);
        for (int attempt = 0; attempt < 50; ++attempt) {
            if (options.env)
                ::execve(args[0], args.data(), env.data());
            else
                ::execv(args[0], args.data());
            if (errno != ETXTBSY) break;
            timespec pause{0, 20'000'000};
            ::nanosleep(&pause, nullptr);
        }
        child_fail(report[1]);
    }

    close_fd(null_dev);
    close_fd(out[1]);
    close_fd(err[1]);
    close_fd(report[1]);
    for (int& h : handed) close_fd(h);
    // Until every writer is gone: the exec closes the pipe, a failed step reports first.
    pid_t started = -1;
    int child_errno = 0;
    for (;;) {
        Report r{};
        ssize_t n = ::read(report[0], &r, sizeof r);
        if (n < 0 && errno == EINTR) continue;
        if (n != static_cast<ssize_t>(sizeof r)) break;
        if (r.kind == Report::started) started = r.value;
        if (r.kind == Report::failed) child_errno = r.value;
    }
    close_fd(report[0]);
    const bool failed = child_errno != 0 || (detached && started <= 0);
    if (failed || detached) {
        // Reaps the child that failed, or the first half of a detached one (the child itself is init's).
        (void)wait_child(pid);
        close_fd(out[0]);
        close_fd(err[0]);
        if (failed) return std::unexpected(SysError::from_errno(child_errno != 0 ? child_errno : ECHILD));
        return Spawned{started};
    }
    return Spawned{pid, out[0], err[0]};
}

std::expected<int, SysError> wait_child(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0)
        if (errno != EINTR) return std::unexpected(SysError::from_errno(errno));
    return status;
}

}  // namespace kavrel::platform
