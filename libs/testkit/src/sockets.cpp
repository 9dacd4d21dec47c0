/*
 * Small blocking helpers for IPv4 TCP sockets. Listening sockets get their port from the kernel
 * through bind_any_port, and the read and write helpers loop until the whole amount has moved or
 * the connection ends. The descriptors returned belong to the caller, who must close them;
 * ClosedPort closes its own.
 */
#include "kavrel/testkit/sockets.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace kavrel::testkit::net {

// The port in the zeroed address is 0, which asks the kernel for a free one; getsockname then
// overwrites the address with the port chosen.
std::uint16_t bind_any_port(int fd, const std::string& address) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    ::inet_pton(AF_INET, address.c_str(), &a.sin_addr);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    return ntohs(a.sin_port);
}

int listen_loopback(std::uint16_t& port) {
    return listen_on("127.0.0.1", port);
}

// The port is an output only: its value on entry is not read.
int listen_on(const std::string& address, std::uint16_t& port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    port = bind_any_port(fd, address);
    ::listen(fd, 512);
    return fd;
}

// The socket is bound but never listens, so connections to the port are refused while the object
// keeps it reserved.
ClosedPort::ClosedPort() : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    // No SO_REUSEADDR: a listener that sets it still cannot bind a port this socket holds.
    port_ = bind_any_port(fd_);
}

ClosedPort::~ClosedPort() {
    if (fd_ >= 0) ::close(fd_);
}

// An interrupted call or a connection dropped before it was accepted is retried; another error,
// such as the listener being shut down, ends the wait with -1.
int accept_one(int listener) {
    for (;;) {
        int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd >= 0) {
            int one = 1;
            ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            return fd;
        }
        if (errno != EINTR && errno != ECONNABORTED) return -1;
    }
}

// MSG_NOSIGNAL turns a write to a closed connection into a false result instead of a SIGPIPE that
// would end the process.
bool write_all(int fd, const std::string& data) {
    std::size_t done = 0;
    while (done < data.size()) {
        ssize_t n = ::send(fd, data.data() + done, data.size() - done, MSG_NOSIGNAL);
        if (n <= 0) {
            if (n < 0 && errno == EINTR) continue;
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// Bytes already in buf count, and bytes after the blank line stay in it, so the caller must look
// there for the start of a body. The size limit is checked after each chunk, even one that
// completes the head.
bool read_head(int fd, std::string& buf) {
    char chunk[4096];
    while (buf.find("\r\n\r\n") == std::string::npos) {
        ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
        if (n <= 0) {
            if (n < 0 && errno == EINTR) continue;
            return false;
        }
        buf.append(chunk, static_cast<std::size_t>(n));
        if (buf.size() > 65536) return false;
    }
    return true;
}

// On false, out may already hold the first bytes.
bool read_exact(int fd, void* out, std::size_t n) {
    auto* p = static_cast<char*>(out);
    std::size_t done = 0;
    while (done < n) {
        ssize_t got = ::recv(fd, p + done, n - done, 0);
        if (got <= 0) {
            if (got < 0 && errno == EINTR) continue;
            return false;
        }
        done += static_cast<std::size_t>(got);
    }
    return true;
}

std::string peer_address(int fd) {
    sockaddr_in a{};
    socklen_t len = sizeof a;
    ::getpeername(fd, reinterpret_cast<sockaddr*>(&a), &len);
    char text[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &a.sin_addr, text, sizeof text);
    return text;
}

// The source port is left at 0 for the kernel to pick; binding has to come before connect, which
// would otherwise choose the source address itself.
int connect_from(const std::string& source, const std::string& host, std::uint16_t port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in from{};
    from.sin_family = AF_INET;
    ::inet_pton(AF_INET, source.c_str(), &from.sin_addr);
    ::bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    if (::inet_pton(AF_INET, host.c_str(), &to.sin_addr) != 1 ||
        ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
        ::close(fd);
        return -1;
    }
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return fd;
}

}  // namespace kavrel::testkit::net
