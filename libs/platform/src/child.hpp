#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

#include "kavrel/platform/identity.hpp"

// The steps a forked child takes before it execs or ends. Only async-signal-safe calls: the fork may have
// copied a lock some other thread held.
namespace kavrel::platform::child {

// Takes on the identity with raw system calls, which change this thread alone (the child has no other); 0,
// or the errno of the step that failed. The groups go first, while the rights to set them are still ours.
inline int become(const Identity& who) {
    if (::syscall(SYS_setgroups, who.groups.size(), who.groups.data()) != 0) return errno;
    if (::syscall(SYS_setresgid, who.gid, who.gid, who.gid) != 0) return errno;
    if (::syscall(SYS_setresuid, who.uid, who.uid, who.uid) != 0) return errno;
    return 0;
}

// The forking thread's mask and the dispositions it ignores would carry over the exec.
inline void reset_signals() {
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    for (int sig = 1; sig < NSIG; ++sig)
        if (sig != SIGKILL && sig != SIGSTOP) ::signal(sig, SIG_DFL);
}

// Marks every descriptor from `first` up close-on-exec, read from /proc/self/fd: for kernels without
// close_range (before 5.9) or its CLOSE_RANGE_CLOEXEC (before 5.11). 0, or the errno of the step that failed.
inline int cloexec_from(int first) {
    const int dir = ::open("/proc/self/fd", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) return errno;
    alignas(dirent64) char buf[4096];
    int error = 0;
    for (;;) {
        const ssize_t n = ::getdents64(dir, buf, sizeof buf);
        if (n <= 0) {
            if (n < 0) error = errno;
            break;
        }
        for (ssize_t at = 0; at < n;) {
            const auto* entry = reinterpret_cast<const dirent64*>(buf + at);
            at += entry->d_reclen;
            int fd = 0;
            const char* c = entry->d_name;
            for (; *c >= '0' && *c <= '9'; ++c) fd = fd * 10 + (*c - '0');
            if (*c != '\0' || c == entry->d_name || fd < first || fd == dir) continue;
            const int flags = ::fcntl(fd, F_GETFD);
            if (flags < 0 || ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC) != 0) error = errno;
        }
    }
    ::close(dir);
    return error;
}

}  // namespace kavrel::platform::child
