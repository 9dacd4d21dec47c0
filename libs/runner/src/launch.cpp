#include "launch.hpp"

#include <fcntl.h>
#include <linux/close_range.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace kavrel::runner::detail {

namespace {

struct Job {
    LaunchSpec spec;
    std::move_only_function<void(LaunchResult)> done;
};

// The thread every child is forked from. It is never stopped: its end would kill every child (by the
// parent-death signal), which happens anyway when the process ends.
class Spawner {
  public:
    Spawner() {
        std::thread([this] { loop(); }).detach();
    }
    void submit(Job job) {
        {
            std::lock_guard lock(mu_);
            jobs_.push_back(std::move(job));
        }
        cv_.notify_one();
    }

  private:
    void loop() {
        // Children inherit the signal mask of the forking thread: start them with nothing blocked.
        sigset_t none;
        sigemptyset(&none);
        pthread_sigmask(SIG_SETMASK, &none, nullptr);
        for (;;) {
            Job job;
            {
                std::unique_lock lock(mu_);
                cv_.wait(lock, [&] { return !jobs_.empty(); });
                job = std::move(jobs_.front());
                jobs_.pop_front();
            }
            job.done(start(job.spec));
        }
    }
    static LaunchResult start(const LaunchSpec& spec);

    std::mutex mu_;
    std::condition_variable cv_;
    std::deque<Job> jobs_;
};

Spawner& spawner() {
    // Deliberately never destroyed: see Spawner.
    static Spawner* s = new Spawner();
    return *s;
}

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

LaunchResult Spawner::start(const LaunchSpec& spec) {
    // Everything the child needs is prepared before the fork: after it only async-signal-safe calls.
    std::vector<char*> argv;
    for (const auto& a : spec.argv) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    if (spec.argv.empty()) return std::unexpected(platform::SysError::from_errno(EINVAL));

    int null_in = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    int out[2] = {-1, -1}, err[2] = {-1, -1}, report[2] = {-1, -1};
    auto cleanup = [&] {
        close_fd(null_in);
        for (int* p : {out, err, report}) close_fd(p[0]), close_fd(p[1]);
    };
    if (null_in < 0 || ::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0 ||
        ::pipe2(report, O_CLOEXEC) != 0) {
        int e = errno;
        cleanup();
        return std::unexpected(platform::SysError::from_errno(e));
    }
    const pid_t parent = ::getpid();
    const char* cwd = spec.cwd.empty() ? nullptr : spec.cwd.c_str();

    // The handed descriptors, copied above every number they go to so that none overwrites another.
    std::vector<int> handed;
    for (int fd : spec.handed) {
        handed.push_back(::fcntl(fd, F_DUPFD_CLOEXEC, 3 + static_cast<int>(spec.handed.size())));
        if (handed.back() < 0) {
            int e = errno;
            for (int h : handed) ::close(h);
            cleanup();
            return std::unexpected(platform::SysError::from_errno(e));
        }
    }
    const bool detached = spec.detached;

    pid_t pid = ::fork();
    if (pid < 0) {
        int e = errno;
        for (int h : handed) ::close(h);
        cleanup();
        return std::unexpected(platform::SysError::from_errno(e));
    }
    if (pid == 0) {
        if (detached) {
            // Its own session, then a second fork whose first half ends at once: init adopts the child.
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
        for (int sig = 1; sig < NSIG; ++sig) {
            if (sig != SIGKILL && sig != SIGSTOP) ::signal(sig, SIG_DFL);
        }
        if (::dup2(null_in, 0) < 0) child_fail(report[1]);
        if (detached ? ::dup2(null_in, 1) < 0 : (::dup2(out[1], 1) < 0 || ::dup2(err[1], 2) < 0))
            child_fail(report[1]);
        // Descriptors other code of the process left inheritable must not leak into the child.
        ::syscall(SYS_close_range, 3U, ~0U, CLOSE_RANGE_CLOEXEC);
        for (std::size_t i = 0; i < handed.size(); ++i)
            if (::dup2(handed[i], 3 + static_cast<int>(i)) < 0) child_fail(report[1]);
        if (cwd && ::chdir(cwd) != 0) child_fail(report[1]);
        ::execv(argv[0], argv.data());
        child_fail(report[1]);
    }

    for (int h : handed) ::close(h);
    close_fd(null_in);
    close_fd(out[1]);
    close_fd(err[1]);
    close_fd(report[1]);
    int child_errno = 0;
    ssize_t n;
    do {
        n = ::read(report[0], &child_errno, sizeof child_errno);
    } while (n < 0 && errno == EINTR);
    close_fd(report[0]);
    if (detached) {
        // The first half has ended (or failed); the child itself is init's.
        reap(pid);
        close_fd(out[0]);
        close_fd(err[0]);
        if (n == static_cast<ssize_t>(sizeof child_errno))
            return std::unexpected(platform::SysError::from_errno(child_errno));
        return Launched{};
    }
    if (n == static_cast<ssize_t>(sizeof child_errno)) {
        ::waitpid(pid, nullptr, 0);
        close_fd(out[0]);
        close_fd(err[0]);
        return std::unexpected(platform::SysError::from_errno(child_errno));
    }
    int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    if (pidfd < 0) {
        int e = errno;
        kill_group(pid);
        ::waitpid(pid, nullptr, 0);
        close_fd(out[0]);
        close_fd(err[0]);
        return std::unexpected(platform::SysError::from_errno(e));
    }
    ::fcntl(pidfd, F_SETFD, FD_CLOEXEC);
    return Launched{pid, pidfd, out[0], err[0]};
}

}  // namespace

void launch_async(LaunchSpec spec, std::move_only_function<void(LaunchResult)> done) {
    spawner().submit(Job{std::move(spec), std::move(done)});
}

bool kill_group(pid_t pid) {
    if (pid <= 0) return false;
    ::kill(-pid, SIGKILL);
    return ::kill(pid, SIGKILL) == 0 || errno == ESRCH;
}

ExitState peek_exit(pid_t pid) {
    siginfo_t info{};
    int r;
    do {
        r = ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT);
    } while (r < 0 && errno == EINTR);
    if (r < 0) return {true, std::nullopt};
    if (info.si_pid == 0) return {false, std::nullopt};
    if (info.si_code == CLD_EXITED) return {true, info.si_status};
    return {true, -info.si_status};
}

void reap(pid_t pid) {
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
}

}  // namespace kavrel::runner::detail
