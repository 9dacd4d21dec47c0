/*
 * Forks a child that takes on the user's identity, opens the path and sends one message: its error
 * number, with the descriptor attached as SCM_RIGHTS when the open worked. The parent reads that
 * message, reaps the child and turns a failed receive or a sent error into a SysError. The child's
 * exit status plays no part in the result.
 */
#include "kavrel/platform/open_as.hpp"

#include <fcntl.h>
#include <sys/socket.h>
#include <cstring>

#include "child.hpp"
#include "kavrel/platform/spawn.hpp"

namespace kavrel::platform {

std::expected<OwnedFd, SysError> open_as(const std::filesystem::path& path, const Identity& who) {
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0)
        return std::unexpected(SysError::from_errno(errno));
    OwnedFd ours(pair[0]);
    OwnedFd theirs(pair[1]);
    // With both ids already ours the switch is skipped, since setgroups fails for a process
    // without the privilege.
    const bool drop = who.uid != ::geteuid() || who.gid != ::getegid();

    pid_t pid = ::fork();
    if (pid < 0) return std::unexpected(SysError::from_errno(errno));
    if (pid == 0) {
        // Async-signal-safe calls only, up to the _exit.
        int error = drop ? child::become(who) : 0;
        int fd = -1;
        if (error == 0) {
            fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
            if (fd < 0) error = errno;
        }
        iovec iov{&error, sizeof error};
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
        msghdr msg{};
        msg.msg_iov = &iov;
        msg.msg_iovlen = 1;
        // After a failure no control data is attached and the error number travels alone.
        if (fd >= 0) {
            msg.msg_control = control;
            msg.msg_controllen = sizeof control;
            cmsghdr* cmsg = CMSG_FIRSTHDR(&msg);
            cmsg->cmsg_level = SOL_SOCKET;
            cmsg->cmsg_type = SCM_RIGHTS;
            cmsg->cmsg_len = CMSG_LEN(sizeof(int));
            std::memcpy(CMSG_DATA(cmsg), &fd, sizeof fd);
        }
        [[maybe_unused]] ssize_t sent = ::sendmsg(theirs.get(), &msg, MSG_NOSIGNAL);
        ::_exit(0);
    }
    // With our copy of the child's end closed, a child that dies before sending makes recvmsg
    // return 0 instead of waiting forever.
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
    // Kept because wait_child may change errno.
    int recv_errno = errno;
    // Owns the descriptor from its arrival, so the error returns below close it.
    OwnedFd received;
    for (cmsghdr* cmsg = CMSG_FIRSTHDR(&msg); cmsg; cmsg = CMSG_NXTHDR(&msg, cmsg)) {
        if (cmsg->cmsg_level == SOL_SOCKET && cmsg->cmsg_type == SCM_RIGHTS) {
            int fd;
            std::memcpy(&fd, CMSG_DATA(cmsg), sizeof fd);
            received = OwnedFd(fd);
        }
    }
    (void)wait_child(pid);
    if (got < 0) return std::unexpected(SysError::from_errno(recv_errno));
    // A child that ended without sending gives 0 bytes here, hence EIO.
    if (got != static_cast<ssize_t>(sizeof error)) return std::unexpected(SysError::from_errno(EIO));
    if (error != 0) return std::unexpected(SysError::from_errno(error));
    if (!received.valid()) return std::unexpected(SysError::from_errno(EIO));
    int flags = ::fcntl(received.get(), F_GETFL);
    // The flag belongs to the open file and came across with the descriptor; it was needed for the
    // open alone.
    if (flags >= 0) ::fcntl(received.get(), F_SETFL, flags & ~O_NONBLOCK);
    return received;
}

}  // namespace kavrel::platform
