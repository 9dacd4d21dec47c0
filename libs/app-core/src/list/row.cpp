#include "kavrel/core/list/row.hpp"

#include <algorithm>
#include <array>

#include "kavrel/core/url_link.hpp"
#include "kavrel/store/rows.hpp"
#include "kavrel/text/ascii.hpp"

namespace kavrel::core {

namespace {
constexpr std::array<std::string_view, 10> kKindNames = {
    "http", "https", "socks5", "shadowsocks", "vmess", "vless", "trojan", "hysteria2", "tuic", "wireguard",
};
}  // namespace

ProxyKind proxy_kind_of(const model::Protocol& protocol) {
    // The store owns the names of its `kind` column; the code is the name's place in the table.
    std::string_view name = store::proxy_kind(protocol);
    auto it = std::find(kKindNames.begin(), kKindNames.end(), name);
    return static_cast<ProxyKind>(it - kKindNames.begin());
}

std::string_view to_name(ProxyKind kind) {
    return kKindNames[static_cast<std::size_t>(kind)];
}

std::optional<std::string> link_host(std::string_view link) {
    auto host = url_host(link);
    if (!host) return std::nullopt;
    std::string_view h = *host;
    while (!h.empty() && (h.front() == '[' || h.front() == ']')) h.remove_prefix(1);
    while (!h.empty() && (h.back() == '[' || h.back() == ']')) h.remove_suffix(1);
    if (h.empty()) return std::nullopt;
    return text::ascii_lower(h);
}

ProxyRow build_proxy_row(store::StoredProxy&& stored) {
    ProxyRow row;
    row.id = stored.id;
    row.name = std::move(stored.proxy.name);
    row.kind = proxy_kind_of(stored.proxy.protocol);
    row.server = std::move(stored.proxy.server);
    row.port = stored.proxy.port;
    row.group = std::move(stored.group);
    row.note = std::move(stored.note);
    if (stored.check) {
        row.alive = stored.check->alive;
        row.latency_ms = stored.check->latency_ms;
        row.exit_ip = std::move(stored.check->exit_ip);
        row.country_code = std::move(stored.check->country_code);
        row.checked_at = stored.check->checked_at;
    }
    row.has_ip_change_link = stored.ip_change_link.has_value();
    if (stored.ip_change_link) row.ip_change_host = link_host(*stored.ip_change_link);
    return row;
}

ProxyRow build_proxy_row(const store::StoredProxy& stored) {
    return build_proxy_row(store::StoredProxy(stored));
}

void serialize_id_entry(json::Writer& w, std::int64_t id) {
    w.key("id").integer(id);
}

void serialize_kind_entry(json::Writer& w, ProxyKind kind) {
    w.key("kind").string(to_name(kind));
}

void serialize_port_entry(json::Writer& w, std::uint16_t port) {
    w.key("port").uinteger(port);
}

void serialize_entry_opt_bool(json::Writer& w, std::string_view key, std::optional<bool> value) {
    w.key(key);
    value ? w.boolean(*value) : w.null();
}

void serialize_entry_opt_u32(json::Writer& w, std::string_view key, std::optional<std::uint32_t> value) {
    w.key(key);
    value ? w.uinteger(*value) : w.null();
}

void serialize_entry_opt_text(json::Writer& w, std::string_view key,
                              const std::optional<std::string>& value) {
    w.key(key);
    value ? w.string(*value) : w.null();
}

void write_proxy_row(json::Writer& w, const ProxyRow& row) {
    w.begin_object();
    serialize_id_entry(w, row.id);
    w.key("name").string(row.name);
    serialize_kind_entry(w, row.kind);
    w.key("server").string(row.server);
    serialize_port_entry(w, row.port);
    serialize_entry_opt_text(w, "group", row.group);
    serialize_entry_opt_text(w, "note", row.note);
    serialize_entry_opt_bool(w, "alive", row.alive);
    serialize_entry_opt_u32(w, "latencyMs", row.latency_ms);
    serialize_entry_opt_text(w, "exitIp", row.exit_ip);
    serialize_entry_opt_text(w, "countryCode", row.country_code);
    w.key("checkedAt");
    row.checked_at ? w.integer(*row.checked_at) : w.null();
    w.key("hasIpChangeLink").boolean(row.has_ip_change_link);
    serialize_entry_opt_text(w, "ipChangeHost", row.ip_change_host);
    w.end_object();
}

std::string proxy_row_reply(const ProxyRow& row) {
    json::Writer w;
    write_proxy_row(w, row);
    return std::move(w).str();
}

}  // namespace kavrel::core
