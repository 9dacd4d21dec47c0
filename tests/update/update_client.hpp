/*
 * Sends one update request from a forked child process over a Unix socket and brings the result
 * back to the test through a pipe. Constructing a Client encodes the request and starts the child;
 * finish() drains the pipe, reaps the child and returns a session line followed by the reply,
 * which parse() splits into an Answer. Call finish() once for each Client, since it closes the
 * pipe and waits for the child.
 */
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string>

#include "kavrel/ipc/protocol.hpp"

// A client of the service's socket in its own process, as another user in a session of its own.
namespace kavrel::service {

// The user the clients run as: anyone but root.
constexpr uid_t kNobody = 65534;

// A client process: its own audit session, the given user, one request line and its reply.
class Client {
  public:
    // Text that needs memory is built before the fork, so the child can keep to system calls. The
    // value() call throws when the request can't be encoded.
    Client(const std::filesystem::path& socket, uid_t uid, const ipc::UpdateRequest& request) {
        const std::string line = ipc::encode(ipc::Request{request}).value();
        const std::string loginuid = std::to_string(uid);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::strncpy(addr.sun_path, socket.c_str(), sizeof addr.sun_path - 1);
        int out[2];
        if (::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
        pid_ = ::fork();
        // run_child never returns, so only the parent goes on. It must close its copy of the write
        // end, or finish() would wait forever for the pipe's end.
        if (pid_ == 0) run_child(out[1], loginuid, uid, addr, line);
        ::close(out[1]);
        read_fd_ = out[0];
    }
    // "{session}\n{reply line}".
    std::string finish() {
        std::string all;
        char buf[4096];
        ssize_t n;
        while ((n = ::read(read_fd_, buf, sizeof buf)) > 0) all.append(buf, static_cast<std::size_t>(n));
        ::close(read_fd_);
        // The status is not looked at: a child that exits early has written nothing, and parse()
        // reports the empty text.
        int status = 0;
        ::waitpid(pid_, &status, 0);
        return all;
    }

  private:
    // Only system calls between fork and _exit: the test process has threads.
    [[noreturn]] static void run_child(int out, const std::string& loginuid, uid_t uid,
                                       const sockaddr_un& addr, const std::string& line) {
        // A fresh audit session, as a log-in would give.
        int fd = ::open("/proc/self/loginuid", O_WRONLY);
        if (fd >= 0) {
            ssize_t ignored = ::write(fd, loginuid.data(), loginuid.size());
            (void)ignored;
            ::close(fd);
        }
        char session[32] = {};
        fd = ::open("/proc/self/sessionid", O_RDONLY);
        ssize_t slen = fd >= 0 ? ::read(fd, session, sizeof session - 1) : 0;
        if (fd >= 0) ::close(fd);
        gid_t gid = uid;
        // Groups and gid go before uid, because a process that has given up root may no longer
        // change them. Raw calls avoid the C library's wrappers, which try to change every thread.
        if (uid != 0 &&
            (::syscall(SYS_setgroups, 0, nullptr) != 0 || ::syscall(SYS_setresgid, gid, gid, gid) != 0 ||
             ::syscall(SYS_setresuid, uid, uid, uid) != 0))
            ::_exit(1);
        int s = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        timeval timeout{30, 0};
        ::setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
        if (::connect(s, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) ::_exit(2);
        if (::write(s, line.data(), line.size()) != static_cast<ssize_t>(line.size())) ::_exit(3);
        char reply[4096];
        std::size_t got = 0;
        // A stream may deliver the reply in pieces, so reading goes on to a line end, a full
        // buffer, the peer's close or the 30 second timeout.
        while (got < sizeof reply) {
            ssize_t n = ::read(s, reply + got, sizeof reply - got);
            if (n <= 0) break;
            got += static_cast<std::size_t>(n);
            if (reply[got - 1] == '\n') break;
        }
        // With no session id the text starts with the line end, which parse() refuses: "7\n" gives
        // session 7, "\n" a test failure.
        ssize_t ignored = ::write(out, session, slen > 0 ? static_cast<std::size_t>(slen) : 0);
        ignored = ::write(out, "\n", 1);
        ignored = ::write(out, reply, got);
        (void)ignored;
        ::_exit(0);
    }

    pid_t pid_ = -1;
    int read_fd_ = -1;
};

struct Answer {
    std::uint32_t session = 0;
    std::string reply;
};

inline Answer parse(const std::string& out) {
    auto nl = out.find('\n');
    Answer a;
    if (nl == std::string::npos || nl == 0) {
        ADD_FAILURE() << "the client got no answer";
        return a;
    }
    a.session = static_cast<std::uint32_t>(std::stoul(out.substr(0, nl)));
    a.reply = out.substr(nl + 1);
    return a;
}

inline std::string error_reply(std::string_view message) {
    return ipc::encode(ipc::Response{ipc::response::Error{std::string(message)}}).value();
}
inline const std::string started_reply = R"({"res":"update_started"})"
                                         "\n";

}  // namespace kavrel::service
