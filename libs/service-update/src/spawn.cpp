#include "kavrel/service_update/spawn.hpp"

#include <fcntl.h>
#include <grp.h>
#include <linux/close_range.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

extern char** environ;

namespace kavrel::service_update {
namespace {

using platform::OwnedFd;

std::error_code errno_code(int e) {
    return {e, std::system_category()};
}

// Only async-signal-safe calls from here on: these run between fork and exec or _exit.

// Drops to the identity with raw system calls (the child has a single thread).
int become(const Identity& who) {
    if (::syscall(SYS_setgroups, who.groups.size(), who.groups.data()) != 0) return errno;
    if (::syscall(SYS_setresgid, who.gid, who.gid, who.gid) != 0) return errno;
    if (::syscall(SYS_setresuid, who.uid, who.uid, who.uid) != 0) return errno;
    return 0;
}

void reset_signals() {
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    for (int sig = 1; sig < NSIG; ++sig)
        if (sig != SIGKILL && sig != SIGSTOP) ::sigaction(sig, &dfl, nullptr);
}

// A report from a child over the status pipe: one small record per write, so writes never interleave.
struct Report {
    int kind = 0;  // 1: pid of the started program, 2: errno of a failed step
    int value = 0;
};

void report(int fd, int kind, int value) {
    Report r{kind, value};
    ssize_t ignored = ::write(fd, &r, sizeof r);
    (void)ignored;
}

void wait_child(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
}

std::string find_program(const std::string& name) {
    if (name.find('/') != std::string::npos) return name;
    const char* path = std::getenv("PATH");
    std::string_view dirs = path ? path : "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin";
    while (!dirs.empty()) {
        auto colon = dirs.find(':');
        std::string candidate = std::string(dirs.substr(0, colon)) + "/" + name;
        if (::access(candidate.c_str(), X_OK) == 0) return candidate;
        if (colon == std::string_view::npos) break;
        dirs.remove_prefix(colon + 1);
    }
    return name;
}

std::vector<char*> c_strings(std::vector<std::string>& strings) {
    std::vector<char*> out;
    for (auto& s : strings) out.push_back(s.data());
    out.push_back(nullptr);
    return out;
}

}  // namespace

Identity identity_of(uid_t uid, gid_t gid) {
    Identity who{uid, gid, {gid}};
    std::vector<char> buffer(16384);
    passwd pw{};
    passwd* found = nullptr;
    if (::getpwuid_r(uid, &pw, buffer.data(), buffer.size(), &found) != 0 || !found) return who;
    int count = 32;
    std::vector<gid_t> groups(static_cast<std::size_t>(count));
    if (::getgrouplist(pw.pw_name, gid, groups.data(), &count) < 0) {
        groups.resize(static_cast<std::size_t>(count));
        if (::getgrouplist(pw.pw_name, gid, groups.data(), &count) < 0) return who;
    }
    groups.resize(static_cast<std::size_t>(count));
    who.groups = std::move(groups);
    return who;
}

std::expected<OwnedFd, std::error_code> open_as(const std::filesystem::path& path, const Identity& who) {
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0)
        return std::unexpected(errno_code(errno));
    OwnedFd ours(pair[0]);
    OwnedFd theirs(pair[1]);
    const bool drop = who.uid != ::geteuid() || who.gid != ::getegid();

    pid_t pid = ::fork();
    if (pid < 0) return std::unexpected(errno_code(errno));
    if (pid == 0) {
        int error = drop ? become(who) : 0;
        int fd = -1;
        if (error == 0) {
            // Non-blocking so that a FIFO cannot hang the open; never follows a link in the last component.
            fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
            if (fd < 0) error = errno;
        }
        iovec iov{&error, sizeof error};
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
        msghdr msg{};
        msg.msg_iov = &iov;
        msg.msg_iovlen = 1;
        if (fd >= 0) {
            msg.msg_control = control;
            msg.msg_controllen = sizeof control;
            cmsghdr* cmsg = CMSG_FIRSTHDR(&msg);
            cmsg->cmsg_level = SOL_SOCKET;
            cmsg->cmsg_type = SCM_RIGHTS;
            cmsg->cmsg_len = CMSG_LEN(sizeof(int));
            std::memcpy(CMSG_DATA(cmsg), &fd, sizeof fd);
        }
        ssize_t ignored = ::sendmsg(theirs.get(), &msg, MSG_NOSIGNAL);
        (void)ignored;
        ::_exit(0);
    }
    theirs.reset();

    int error = 0;
    iovec iov{&error, sizeof error};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    msghdr msg{};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    ssize_t got;
    do {
        got = ::recvmsg(ours.get(), &msg, MSG_CMSG_CLOEXEC);
    } while (got < 0 && errno == EINTR);
    int recv_errno = errno;
    OwnedFd received;
    for (cmsghdr* cmsg = CMSG_FIRSTHDR(&msg); cmsg; cmsg = CMSG_NXTHDR(&msg, cmsg)) {
        if (cmsg->cmsg_level == SOL_SOCKET && cmsg->cmsg_type == SCM_RIGHTS) {
            int fd;
            std::memcpy(&fd, CMSG_DATA(cmsg), sizeof fd);
            received = OwnedFd(fd);
        }
    }
    wait_child(pid);
    if (got < 0) return std::unexpected(errno_code(recv_errno));
    if (got != static_cast<ssize_t>(sizeof error)) return std::unexpected(errno_code(EIO));
    if (error != 0) return std::unexpected(errno_code(error));
    if (!received.valid()) return std::unexpected(errno_code(EIO));
    int flags = ::fcntl(received.get(), F_GETFL);
    if (flags >= 0) ::fcntl(received.get(), F_SETFL, flags & ~O_NONBLOCK);
    return received;
}

std::expected<pid_t, std::error_code> spawn_detached(const SpawnSpec& spec) {
    std::vector<std::string> argv = spec.argv;
    std::vector<std::string> env = spec.env;
    auto argv_c = c_strings(argv);
    auto env_c = c_strings(env);
    const std::string program = spec.program.string();
    const std::string workdir = spec.working_dir.string();

    int status[2];
    if (::pipe2(status, O_CLOEXEC) != 0) return std::unexpected(errno_code(errno));
    OwnedFd read_end(status[0]);
    OwnedFd write_end(status[1]);

    pid_t middle = ::fork();
    if (middle < 0) return std::unexpected(errno_code(errno));
    if (middle == 0) {
        // A new session: no controlling terminal and a process group of its own, away from the service's.
        ::setsid();
        pid_t child = ::fork();
        if (child < 0) {
            report(write_end.get(), 2, errno);
            ::_exit(1);
        }
        if (child > 0) {
            report(write_end.get(), 1, child);
            ::_exit(0);
        }
        reset_signals();
        if (spec.as) {
            if (int e = become(*spec.as); e != 0) {
                report(write_end.get(), 2, e);
                ::_exit(127);
            }
        }
        if (::chdir(workdir.c_str()) != 0) {
            report(write_end.get(), 2, errno);
            ::_exit(127);
        }
        int null_fd = ::open("/dev/null", O_RDWR);
        if (null_fd < 0) {
            report(write_end.get(), 2, errno);
            ::_exit(127);
        }
        ::dup2(null_fd, 0);
        ::dup2(null_fd, 1);
        ::dup2(null_fd, 2);
        if (null_fd > 2) ::close(null_fd);
        ::syscall(SYS_close_range, 3U, ~0U, CLOSE_RANGE_CLOEXEC);
        // A file just written by this process may still be open for writing in another thread's fork for an
        // instant; wait for that to pass instead of failing the start.
        for (int attempt = 0; attempt < 50; ++attempt) {
            ::execve(program.c_str(), argv_c.data(), env_c.data());
            if (errno != ETXTBSY) break;
            timespec pause{0, 20'000'000};
            ::nanosleep(&pause, nullptr);
        }
        report(write_end.get(), 2, errno);
        ::_exit(127);
    }
    write_end.reset();
    wait_child(middle);

    pid_t started = -1;
    int error = 0;
    Report r;
    while (true) {
        ssize_t got = ::read(read_end.get(), &r, sizeof r);
        if (got < 0 && errno == EINTR) continue;
        if (got != static_cast<ssize_t>(sizeof r)) break;
        if (r.kind == 1) started = r.value;
        if (r.kind == 2) error = r.value;
    }
    if (error != 0) return std::unexpected(errno_code(error));
    if (started <= 0) return std::unexpected(errno_code(ECHILD));
    return started;
}

bool under_systemd() {
    const char* id = std::getenv("INVOCATION_ID");
    return id && *id && ::access("/run/systemd/system", F_OK) == 0;
}

std::vector<std::string> systemd_run_argv(const std::string& unit, const SpawnSpec& spec) {
    std::vector<std::string> argv = {
        "systemd-run", "--unit=" + unit,      "--quiet",
        "--collect",   "--service-type=exec", "--working-directory=" + spec.working_dir.string()};
    if (spec.as) {
        argv.push_back("--uid=" + std::to_string(spec.as->uid));
        argv.push_back("--gid=" + std::to_string(spec.as->gid));
    }
    for (const auto& e : spec.env) argv.push_back("--setenv=" + e);
    argv.push_back("--");
    argv.push_back(spec.program.string());
    for (std::size_t i = 1; i < spec.argv.size(); ++i) argv.push_back(spec.argv[i]);
    return argv;
}

std::expected<int, std::error_code> run_and_wait(const std::vector<std::string>& args) {
    std::vector<std::string> argv = args;
    if (argv.empty()) return std::unexpected(errno_code(EINVAL));
    const std::string program = find_program(argv[0]);
    auto argv_c = c_strings(argv);
    pid_t pid = ::fork();
    if (pid < 0) return std::unexpected(errno_code(errno));
    if (pid == 0) {
        reset_signals();
        int null_fd = ::open("/dev/null", O_RDWR);
        if (null_fd >= 0) {
            ::dup2(null_fd, 0);
            ::dup2(null_fd, 1);
            ::dup2(null_fd, 2);
        }
        ::execve(program.c_str(), argv_c.data(), environ);
        ::_exit(127);
    }
    int status = 0;
    pid_t done;
    do {
        done = ::waitpid(pid, &status, 0);
    } while (done < 0 && errno == EINTR);
    if (done < 0) return std::unexpected(errno_code(errno));
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::vector<std::string> current_environment() {
    std::vector<std::string> out;
    for (char** e = environ; e && *e; ++e) out.emplace_back(*e);
    return out;
}

}  // namespace kavrel::service_update
