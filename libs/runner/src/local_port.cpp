/*
 * Finds a free loopback TCP port by binding a socket to port 0, which makes the kernel choose one,
 * and reading the number back. The socket is closed before returning, so the port is not held for
 * the caller.
 */
#include "kavrel/runner/local_port.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace kavrel::runner {

std::expected<std::uint16_t, platform::SysError> free_local_port() {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return std::unexpected(platform::SysError::from_errno(errno));
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    socklen_t len = sizeof addr;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        // Kept first, because close may overwrite errno.
        int err = errno;
        ::close(fd);
        return std::unexpected(platform::SysError::from_errno(err));
    }
    ::close(fd);
    return ntohs(addr.sin_port);
}

}  // namespace kavrel::runner
