#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "kavrel/testkit/threaded_server.hpp"

// Small HTTP and SOCKS5 proxies on loopback for the checker's tests. Each connects out from a chosen
// loopback address, so a service behind it sees which proxy a request came through.
namespace kavrel::testkit {

enum class ProxyMode {
    Normal,
    RefuseConnect,  // HTTP: 403 to CONNECT; SOCKS5: reply 2 (connection not allowed)
    Silent,         // accepts and never answers
};

enum class ProxyKind { Http, Socks5 };

struct ProxyServerOptions {
    ProxyKind kind = ProxyKind::Http;
    std::optional<std::string> username = std::nullopt;
    std::optional<std::string> password = std::nullopt;
    ProxyMode mode = ProxyMode::Normal;
    std::string source = "127.0.0.1";  // outgoing connections leave from here
    int delay_ms = 0;                  // before each answer to the client
};

class ProxyServer {
  public:
    explicit ProxyServer(ProxyServerOptions options);
    ~ProxyServer();
    ProxyServer(const ProxyServer&) = delete;
    ProxyServer& operator=(const ProxyServer&) = delete;
    std::uint16_t port() const { return port_; }

  private:
    void serve(int fd);
    void serve_http(int fd);
    void serve_socks(int fd);
    int dial(const std::string& host, std::uint16_t port);

    ProxyServerOptions options_;
    std::uint16_t port_ = 0;
    ThreadedServer server_;  // last: its threads end before the members they use
};

// Copies bytes both ways between a and b until either side ends.
void relay(int a, int b);

}  // namespace kavrel::testkit
