#include "command.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

namespace kavrel::service {

namespace {

constexpr std::size_t kLongestOutput = 1u << 20;

struct Started {
    pid_t pid = -1;
    int output = -1;  // read end of the merged stdout/stderr pipe
};

// Forks and execs argv in a new process group, killed when the forking thread ends. Nothing but
// async-signal-safe calls run between fork and exec; an exec failure comes back through a close-on-exec pipe.
std::expected<Started, platform::SysError> start(const std::vector<std::string>& argv) {
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    int out[2];
    int report[2];
    if (::pipe2(out, O_CLOEXEC) != 0) return std::unexpected(platform::SysError::from_errno(errno));
    if (::pipe2(report, O_CLOEXEC) != 0) {
        int err = errno;
        ::close(out[0]);
        ::close(out[1]);
        return std::unexpected(platform::SysError::from_errno(err));
    }
    pid_t parent = ::getpid();
    pid_t pid = ::fork();
    if (pid == 0) {
        ::setpgid(0, 0);
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != parent) ::_exit(127);
        int null = ::open("/dev/null", O_RDONLY);
        if (null >= 0) ::dup2(null, 0);
        ::dup2(out[1], 1);
        ::dup2(out[1], 2);
        ::execv(args[0], args.data());
        int err = errno;
        [[maybe_unused]] auto n = ::write(report[1], &err, sizeof err);
        ::_exit(127);
    }
    int fork_err = errno;
    ::close(out[1]);
    ::close(report[1]);
    if (pid < 0) {
        ::close(out[0]);
        ::close(report[0]);
        return std::unexpected(platform::SysError::from_errno(fork_err));
    }
    int child_err = 0;
    auto n = ::read(report[0], &child_err, sizeof child_err);
    ::close(report[0]);
    if (n == sizeof child_err) {
        ::close(out[0]);
        ::waitpid(pid, nullptr, 0);
        return std::unexpected(platform::SysError::from_errno(child_err));
    }
    return Started{pid, out[0]};
}

}  // namespace

std::expected<CommandOutput, platform::SysError> run_command(const std::vector<std::string>& argv,
                                                             std::chrono::milliseconds limit) {
    auto started = start(argv);
    if (!started) return std::unexpected(started.error());
    CommandOutput result;
    auto deadline = std::chrono::steady_clock::now() + limit;
    char buf[4096];
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                          std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            result.timed_out = true;
            ::kill(-started->pid, SIGKILL);
            ::kill(started->pid, SIGKILL);
            break;
        }
        pollfd p{started->output, POLLIN, 0};
        int r = ::poll(&p, 1, static_cast<int>(left.count()));
        if (r < 0 && errno == EINTR) continue;
        if (r == 0) continue;
        auto n = ::read(started->output, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        if (result.output.size() < kLongestOutput) result.output.append(buf, static_cast<std::size_t>(n));
    }
    ::close(started->output);
    int wstatus = 0;
    while (::waitpid(started->pid, &wstatus, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(wstatus)) result.code = WEXITSTATUS(wstatus);
    return result;
}

}  // namespace kavrel::service
