/*
 * Serves each client connection as a small HTTP or SOCKS5 proxy. ThreadedServer calls serve on a
 * thread of its own, which picks the protocol; the handler reads the request, checks the login,
 * dials the target and hands both sockets to relay until one side ends. An outgoing socket is
 * tracked from dial until release, so destroying the server also wakes a relay that is waiting on
 * it. A handler returns early on input it can't use, and the client's socket is closed by the
 * server and not here.
 */
#include "kavrel/testkit/proxy_servers.hpp"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>

#include "kavrel/testkit/sockets.hpp"
#include "kavrel/text/base64.hpp"

namespace kavrel::testkit {
namespace {

// The value of a header (case-insensitive name) in a request head, or empty.
std::string header(const std::string& head, const std::string& name) {
    // The search begins at the first line break, so the request line is never taken for a header.
    std::size_t pos = 0;
    while ((pos = head.find("\r\n", pos)) != std::string::npos) {
        pos += 2;
        std::size_t colon = head.find(':', pos);
        std::size_t eol = head.find("\r\n", pos);
        if (colon == std::string::npos || (eol != std::string::npos && colon > eol)) continue;
        // The comparison covers only as many characters as name has, so the length test is what
        // keeps Host from matching Hostname.
        if (strncasecmp(head.c_str() + pos, name.c_str(), name.size()) == 0 && colon - pos == name.size()) {
            std::size_t v = head.find_first_not_of(' ', colon + 1);
            // Callers cut the head before its closing blank line, so the last header has no line
            // break and runs to the end of the text.
            return head.substr(v, (eol == std::string::npos ? head.size() : eol) - v);
        }
    }
    return {};
}

bool split_host_port(const std::string& authority, std::string& host, std::uint16_t& port) {
    auto colon = authority.rfind(':');
    if (colon == std::string::npos) return false;
    host = authority.substr(0, colon);
    port = static_cast<std::uint16_t>(std::atoi(authority.c_str() + colon + 1));
    return true;
}

}  // namespace

void relay(int a, int b) {
    char buf[16384];
    pollfd fds[2] = {{a, POLLIN, 0}, {b, POLLIN, 0}};
    for (;;) {
        // Waits without a time limit, so an idle pair is held until a peer acts or the server
        // shuts the sockets down.
        if (::poll(fds, 2, -1) < 0) return;
        for (int i = 0; i < 2; ++i) {
            // A hang-up or error is read as well: recv then reports the end and the loop stops,
            // where skipping it would make poll return at once again and again.
            if (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) {
                ssize_t n = ::recv(fds[i].fd, buf, sizeof buf, 0);
                if (n <= 0) return;
                if (!net::write_all(fds[1 - i].fd, std::string(buf, static_cast<std::size_t>(n)))) return;
            }
        }
    }
}

// listen_loopback fills port_ while the arguments of server_ are worked out, so the port is known
// before the accepting thread starts.
ProxyServer::ProxyServer(ProxyServerOptions options)
    : options_(std::move(options)), server_(net::listen_loopback(port_), [this](int fd) { serve(fd); }) {}

ProxyServer::~ProxyServer() = default;

// Whoever gets a descriptor from here must pass it to release when done; -1 means there is nothing
// to release.
int ProxyServer::dial(const std::string& host, std::uint16_t port) {
    int fd = net::connect_from(options_.source, host, port);
    if (fd >= 0) server_.track(fd);
    return fd;
}

void ProxyServer::serve(int fd) {
    // Checked before the kind, so both protocols behave alike: bytes are read and dropped until
    // the client ends or the server stops.
    if (options_.mode == ProxyMode::Silent) {
        char c;
        while (!server_.stopping() && ::recv(fd, &c, 1, 0) > 0) {
        }
    } else if (options_.kind == ProxyKind::Http) {
        serve_http(fd);
    } else {
        serve_socks(fd);
    }
}

void ProxyServer::serve_http(int fd) {
    std::string buf;
    if (!net::read_head(fd, buf)) return;
    std::size_t end = buf.find("\r\n\r\n");
    std::string head = buf.substr(0, end);
    // Bytes that came in with the head are already off the socket, so relay would never see them
    // and they must be sent on by hand.
    std::string rest = buf.substr(end + 4);
    if (options_.delay_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(options_.delay_ms));
    if (options_.username || options_.password) {
        std::string auth = header(head, "Proxy-Authorization");
        // A half that is not set counts as empty, so a user name u without a password expects
        // "u:".
        std::string want = options_.username.value_or("") + ":" + options_.password.value_or("");
        if (!auth.starts_with("Basic ") || text::decode_base64(auth.substr(6)) != want) {
            net::write_all(fd,
                           "HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: Basic "
                           "realm=\"t\"\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
            return;
        }
    }
    std::size_t sp1 = head.find(' ');
    std::size_t sp2 = head.find(' ', sp1 + 1);
    std::string method = head.substr(0, sp1);
    std::string target = head.substr(sp1 + 1, sp2 - sp1 - 1);
    std::string host;
    std::uint16_t port = 0;
    if (method == "CONNECT") {
        if (options_.mode == ProxyMode::RefuseConnect || !split_host_port(target, host, port)) {
            net::write_all(fd, "HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n");
            return;
        }
        int up = dial(host, port);
        if (up < 0) {
            net::write_all(fd, "HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\n\r\n");
            return;
        }
        // Sent before anything goes to the target, so the client sees this answer ahead of the
        // first tunnelled byte.
        net::write_all(fd, "HTTP/1.1 200 Connection established\r\n\r\n");
        if (!rest.empty()) net::write_all(up, rest);
        relay(fd, up);
        server_.release(up);
        return;
    }
    // Absolute form: one request to the origin, then the connection closes.
    if (!target.starts_with("http://")) return;
    std::size_t slash = target.find('/', 7);
    std::string authority = target.substr(7, slash == std::string::npos ? std::string::npos : slash - 7);
    std::string path = slash == std::string::npos ? "/" : target.substr(slash);
    // An authority without a colon is all host, with HTTP's default port 80.
    if (!split_host_port(authority, host, port)) port = 80, host = authority;
    int up = dial(host, port);
    if (up < 0) {
        net::write_all(fd, "HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
        return;
    }
    std::string forwarded = method + " " + path + head.substr(sp2) + "\r\nConnection: close\r\n\r\n" + rest;
    net::write_all(up, forwarded);
    relay(fd, up);
    server_.release(up);
}

void ProxyServer::serve_socks(int fd) {
    unsigned char hello[2];
    if (!net::read_exact(fd, hello, 2) || hello[0] != 5) return;
    std::string methods(hello[1], '\0');
    if (!net::read_exact(fd, methods.data(), methods.size())) return;
    if (options_.delay_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(options_.delay_ms));
    const bool need_auth = options_.username.has_value() || options_.password.has_value();
    // In SOCKS5, method 2 is user name and password and method 0 is no login. The client must have
    // offered the one wanted, else the answer is 0xFF and the connection ends.
    const char want = need_auth ? 2 : 0;
    if (methods.find(want) == std::string::npos) {
        net::write_all(fd, std::string("\x05\xFF", 2));
        return;
    }
    net::write_all(fd, std::string{'\x05', want});
    if (need_auth) {
        unsigned char ver_len[2];
        if (!net::read_exact(fd, ver_len, 2)) return;
        std::string user(ver_len[1], '\0');
        if (!net::read_exact(fd, user.data(), user.size())) return;
        unsigned char plen;
        if (!net::read_exact(fd, &plen, 1)) return;
        std::string pass(plen, '\0');
        if (!net::read_exact(fd, pass.data(), pass.size())) return;
        bool ok = user == options_.username.value_or("") && pass == options_.password.value_or("");
        net::write_all(fd, std::string{'\x01', ok ? '\x00' : '\x01'});
        if (!ok) return;
    }
    unsigned char req[4];
    // The four bytes are version, command, a reserved byte and the address type. Only command 1,
    // connect, is served; others end the connection without a reply.
    if (!net::read_exact(fd, req, 4) || req[1] != 1) return;
    std::string host;
    if (req[3] == 1) {
        unsigned char a[4];
        if (!net::read_exact(fd, a, 4)) return;
        char text[INET_ADDRSTRLEN];
        ::inet_ntop(AF_INET, a, text, sizeof text);
        host = text;
    } else if (req[3] == 3) {
        unsigned char len;
        if (!net::read_exact(fd, &len, 1)) return;
        host.resize(len);
        if (!net::read_exact(fd, host.data(), len)) return;
    } else {
        // Code 8 means an unsupported address type. The length 10 is given because the text holds
        // zero bytes, at which a plain literal would end.
        net::write_all(fd, std::string("\x05\x08\x00\x01\0\0\0\0\0\0", 10));
        return;
    }
    unsigned char p[2];
    if (!net::read_exact(fd, p, 2)) return;
    // The port comes high byte first: 0x1F and 0x90 give 8080.
    const std::uint16_t port = static_cast<std::uint16_t>(p[0] << 8 | p[1]);
    if (options_.mode == ProxyMode::RefuseConnect) {
        net::write_all(fd, std::string("\x05\x02\x00\x01\0\0\0\0\0\0", 10));
        return;
    }
    // connect_from takes an IPv4 address, so localhost is translated here, while other names are
    // passed on as they came.
    int up = host == "localhost" ? dial("127.0.0.1", port) : dial(host, port);
    if (up < 0) {
        // Each failed dial is reported as code 5, connection refused, whatever the cause.
        net::write_all(fd, std::string("\x05\x05\x00\x01\0\0\0\0\0\0", 10));
        return;
    }
    net::write_all(fd, std::string("\x05\x00\x00\x01\0\0\0\0\0\0", 10));
    relay(fd, up);
    server_.release(up);
}

}  // namespace kavrel::testkit
