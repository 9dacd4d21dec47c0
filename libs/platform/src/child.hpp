#pragma once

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

}  // namespace kavrel::platform::child
