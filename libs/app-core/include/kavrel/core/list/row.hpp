#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "kavrel/json/writer.hpp"
#include "kavrel/model/proxy.hpp"
#include "kavrel/store/rows.hpp"

// The one shape in which a stored proxy leaves the program: no password, key, UUID or link in it.
namespace kavrel::core {

enum class ProxyKind { Http, Https, Socks5, Shadowsocks, Vmess, Vless, Trojan, Hysteria2, Tuic, WireGuard };

ProxyKind proxy_kind_of(const model::Protocol& protocol);
std::string_view to_name(ProxyKind kind);

struct ProxyRow {
    std::int64_t id = 0;
    std::string name;
    ProxyKind kind = ProxyKind::Http;
    std::string server;
    std::uint16_t port = 0;
    std::optional<std::string> group;
    std::optional<std::string> note;
    std::optional<bool> alive;
    std::optional<std::uint32_t> latency_ms;
    std::optional<std::string> exit_ip;
    std::optional<std::string> country_code;
    std::optional<std::int64_t> checked_at;
    bool has_ip_change_link = false;
    std::optional<std::string> ip_change_host;
    bool operator==(const ProxyRow&) const = default;
};

// The host of an IP-change link, brackets removed and ASCII lower-cased; none when the link is no URL or has
// no host. Nothing else of the link (user info, port, path, query) is ever taken.
std::optional<std::string> link_host(std::string_view link);

// Fills row from a row read for the list, reusing the room of row's texts.
void fill_proxy_row(ProxyRow& row, const store::ShownProxy& shown);
ProxyRow build_proxy_row(const store::StoredProxy& stored);

// Member writers shared by the list's records: each writes one key and its value into an open object.
void serialize_id_entry(json::Writer& w, std::int64_t id);
void serialize_kind_entry(json::Writer& w, ProxyKind kind);
void serialize_port_entry(json::Writer& w, std::uint16_t port);
void serialize_entry_opt_bool(json::Writer& w, std::string_view key, std::optional<bool> value);
void serialize_entry_opt_u32(json::Writer& w, std::string_view key, std::optional<std::uint32_t> value);
void serialize_entry_opt_text(json::Writer& w, std::string_view key, const std::optional<std::string>& value);

void write_proxy_row(json::Writer& w, const ProxyRow& row);
// The row alone as a command's answer.
std::string proxy_row_reply(const ProxyRow& row);

}  // namespace kavrel::core
