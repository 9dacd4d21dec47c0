#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "kavrel/model/boxed.hpp"

namespace kavrel::model {

// Field order is the declaration order of the JSON form and of its array form; never reorder.
// Every proxy, a plain SOCKS5 line included, is as large as the largest protocol, and an import can hold half
// a million proxies. So the large parts that most proxies lack live on the heap (Boxed where optional,
// Indirect where always present): TLS settings, transports, plugins, obfuscation and TUIC's modes, and what
// makes WireGuard the largest protocol. Hot fields (address, HTTP and SOCKS5 logins) stay inline.

struct Reality {
    std::string public_key;
    std::optional<std::string> short_id;
    bool operator==(const Reality&) const = default;
};

struct Tls {
    std::optional<std::string> server_name;
    bool insecure = false;
    std::vector<std::string> alpn;
    std::optional<std::string> fingerprint;
    std::optional<Reality> reality;
    bool operator==(const Tls&) const = default;
};

namespace transport {
struct Ws {
    std::optional<std::string> path;
    std::optional<std::string> host;
    bool operator==(const Ws&) const = default;
};
struct Grpc {
    std::optional<std::string> service_name;
    bool operator==(const Grpc&) const = default;
};
struct Http {
    std::optional<std::string> path;
    std::vector<std::string> host;
    bool operator==(const Http&) const = default;
};
struct HttpUpgrade {
    std::optional<std::string> path;
    std::optional<std::string> host;
    bool operator==(const HttpUpgrade&) const = default;
};
}  // namespace transport

// Tags "ws", "grpc", "http", "http_upgrade", in index order.
using Transport = std::variant<transport::Ws, transport::Grpc, transport::Http, transport::HttpUpgrade>;

namespace protocol {
struct Http {
    std::optional<std::string> username;
    std::optional<std::string> password;
    Boxed<Tls> tls;  // present: an HTTPS proxy
    bool operator==(const Http&) const = default;
};
struct Socks5 {
    std::optional<std::string> username;
    std::optional<std::string> password;
    bool operator==(const Socks5&) const = default;
};
struct Shadowsocks {
    std::string method;
    std::string password;
    Boxed<std::string> plugin;
    Boxed<std::string> plugin_opts;
    bool operator==(const Shadowsocks&) const = default;
};
struct Vmess {
    std::string uuid;
    std::uint32_t alter_id = 0;
    std::string security;
    Boxed<Transport> transport;
    Boxed<Tls> tls;
    bool operator==(const Vmess&) const = default;
};
struct Vless {
    std::string uuid;
    std::optional<std::string> flow;
    Boxed<Transport> transport;
    Boxed<Tls> tls;
    bool operator==(const Vless&) const = default;
};
struct Trojan {
    std::string password;
    Boxed<Transport> transport;
    Boxed<Tls> tls;
    bool operator==(const Trojan&) const = default;
};
struct Hysteria2 {
    std::string password;
    Boxed<std::string> obfs;
    Boxed<std::string> obfs_password;
    std::optional<std::uint32_t> up_mbps;
    std::optional<std::uint32_t> down_mbps;
    Indirect<Tls> tls;
    bool operator==(const Hysteria2&) const = default;
};
struct Tuic {
    std::string uuid;
    std::string password;
    Boxed<std::string> congestion_control;
    Boxed<std::string> udp_relay_mode;
    Indirect<Tls> tls;
    bool operator==(const Tuic&) const = default;
};
struct WireGuard {
    Indirect<std::string> private_key;  // two inline keys and the address list alone would fill the variant
    std::string peer_public_key;
    Boxed<std::string> pre_shared_key;
    std::vector<std::string> local_address;
    std::optional<std::uint32_t> mtu;
    Boxed<std::vector<std::uint8_t>> reserved;
    bool operator==(const WireGuard&) const = default;
};
}  // namespace protocol

// Tags "http", "socks5", "shadowsocks", "vmess", "vless", "trojan", "hysteria2", "tuic", "wire_guard", in
// index order.
using Protocol =
    std::variant<protocol::Http, protocol::Socks5, protocol::Shadowsocks, protocol::Vmess, protocol::Vless,
                 protocol::Trojan, protocol::Hysteria2, protocol::Tuic, protocol::WireGuard>;

struct Proxy {
    std::string name;
    std::string server;  // host name or IP address, IPv6 without brackets
    std::uint16_t port = 0;
    Protocol protocol;
    bool operator==(const Proxy&) const = default;
};

}  // namespace kavrel::model
