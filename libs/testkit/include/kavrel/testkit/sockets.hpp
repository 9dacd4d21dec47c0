#pragma once

#include <cstdint>
#include <optional>
#include <string>

// Plain blocking socket helpers for the loopback stand-ins.
namespace kavrel::testkit::net {

// Binds the socket fd to a port the system chooses on address (an IPv4 address); returns that port.
std::uint16_t bind_any_port(int fd, const std::string& address = "127.0.0.1");
// A listening TCP socket on 127.0.0.1 with a port chosen by the system.
int listen_loopback(std::uint16_t& port);
// The same on another IPv4 address.
int listen_on(const std::string& address, std::uint16_t& port);
// Accepts one connection; -1 when the listener was shut down.
int accept_one(int listener);
bool write_all(int fd, const std::string& data);
// Reads until the buffer holds "\r\n\r\n" (kept in buf, with any bytes after it); false on end or error.
bool read_head(int fd, std::string& buf);
bool read_exact(int fd, void* out, std::size_t n);
// The dotted address of the connection's peer.
std::string peer_address(int fd);
// A TCP connection to host:port (an IPv4 address) from source; -1 on failure.
int connect_from(const std::string& source, const std::string& host, std::uint16_t port);

// A loopback port that refuses every connection while this is held: bound and not listening, so that neither
// the system nor another listener hands it out again. A port merely freed was now and then taken by a later
// listener.
class ClosedPort {
  public:
    ClosedPort();
    ~ClosedPort();
    ClosedPort(const ClosedPort&) = delete;
    ClosedPort& operator=(const ClosedPort&) = delete;
    std::uint16_t port() const { return port_; }

  private:
    int fd_ = -1;
    std::uint16_t port_ = 0;
};

}  // namespace kavrel::testkit::net
