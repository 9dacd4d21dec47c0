/*
 * Tells whether a proxy setting points only at loopback addresses that refuse connections, by
 * trying a TCP connection to each endpoint it names. names_dead_loopback parses the setting and
 * probes its endpoints in turn, stopping with false at the first that is not loopback or may be
 * alive. Only a refused connection counts as dead; a timeout or a failed call does not.
 */
#include "kavrel/desktop_proxy/dead_address.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstdint>

#include "kavrel/desktop_proxy/proxy_values.hpp"
#include "kavrel/platform/owned_fd.hpp"

namespace kavrel::desktop_proxy {

namespace {

enum class Probe { NotLoopback, Answers, Dead };

// A listener whose queue is full lets a connection wait: past this, it counts as one that answers.
constexpr int kProbeTimeoutMs = 500;

Probe probe(const ProxyEndpoint& endpoint) {
    sockaddr_storage address{};
    socklen_t size = 0;
    // No name is looked up: localhost is mapped here, and any other name fails both inet_pton
    // calls and ends as NotLoopback.
    const std::string host = endpoint.host == "localhost" ? "127.0.0.1" : endpoint.host;
    auto* v4 = reinterpret_cast<sockaddr_in*>(&address);
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&address);
    if (::inet_pton(AF_INET, host.c_str(), &v4->sin_addr) == 1) {
        if ((ntohl(v4->sin_addr.s_addr) >> 24) != 127) return Probe::NotLoopback;
        v4->sin_family = AF_INET;
        v4->sin_port = htons(static_cast<std::uint16_t>(endpoint.port));
        size = sizeof *v4;
    } else if (::inet_pton(AF_INET6, host.c_str(), &v6->sin6_addr) == 1 &&
               IN6_IS_ADDR_LOOPBACK(&v6->sin6_addr)) {
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons(static_cast<std::uint16_t>(endpoint.port));
        size = sizeof *v6;
    } else {
        return Probe::NotLoopback;
    }
    platform::OwnedFd fd(::socket(address.ss_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    // Unable to ask, it is not known to be dead.
    if (!fd.valid()) return Probe::Answers;
    if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&address), size) == 0) return Probe::Answers;
    if (errno == ECONNREFUSED) return Probe::Dead;
    if (errno != EINPROGRESS) return Probe::Answers;
    pollfd wait{fd.get(), POLLOUT, 0};
    if (::poll(&wait, 1, kProbeTimeoutMs) != 1) return Probe::Answers;
    // The socket turns writable whether the connection succeeded or failed, so SO_ERROR tells
    // which. Should getsockopt fail, error stays 0 and the endpoint counts as answering.
    int error = 0;
    socklen_t length = sizeof error;
    ::getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &error, &length);
    return error == ECONNREFUSED ? Probe::Dead : Probe::Answers;
}

}  // namespace

bool names_dead_loopback(const std::optional<std::string>& server) {
    const auto servers = parse_proxy_server(server);
    bool any = false;
    for (const auto* endpoint : {&servers.http, &servers.https, &servers.socks}) {
        if (endpoint->host.empty()) continue;
        if (probe(*endpoint) != Probe::Dead) return false;
        // Stays false when no endpoint has a host, so an empty setting is not reported as dead.
        any = true;
    }
    return any;
}

}  // namespace kavrel::desktop_proxy
