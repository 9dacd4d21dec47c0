// Writing of the proxy records: compact, every key in declaration order, absent values as null. The text of
// a protocol feeds the stored dedupe hash, so nothing here may change its bytes.
#include <array>

#include "kavrel/model/proxy_json.hpp"
#include "read_util.hpp"

namespace kavrel::model {

namespace {

void opt(json::Writer& w, std::string_view key, const std::optional<std::string>& s) {
    w.key(key);
    if (s)
        w.string(*s);
    else
        w.null();
}

void opt(json::Writer& w, std::string_view key, const std::optional<std::uint32_t>& n) {
    w.key(key);
    if (n)
        w.uinteger(*n);
    else
        w.null();
}

// r: a std::optional or a Boxed record.
template <class Optional>
void opt_record(json::Writer& w, std::string_view key, const Optional& r) {
    w.key(key);
    if (r)
        write(w, *r);
    else
        w.null();
}

void strings(json::Writer& w, std::string_view key, const std::vector<std::string>& list) {
    w.key(key).begin_array();
    for (const auto& s : list) w.string(s);
    w.end_array();
}

void body(json::Writer& w, const protocol::Http& p) {
    opt(w, "username", p.username);
    opt(w, "password", p.password);
    opt_record(w, "tls", p.tls);
}
void body(json::Writer& w, const protocol::Socks5& p) {
    opt(w, "username", p.username);
    opt(w, "password", p.password);
}
void body(json::Writer& w, const protocol::Shadowsocks& p) {
    w.key("method").string(p.method);
    w.key("password").string(p.password);
    opt(w, "plugin", p.plugin);
    opt(w, "plugin_opts", p.plugin_opts);
}
void body(json::Writer& w, const protocol::Vmess& p) {
    w.key("uuid").string(p.uuid);
    w.key("alter_id").uinteger(p.alter_id);
    w.key("security").string(p.security);
    opt_record(w, "transport", p.transport);
    opt_record(w, "tls", p.tls);
}
void body(json::Writer& w, const protocol::Vless& p) {
    w.key("uuid").string(p.uuid);
    opt(w, "flow", p.flow);
    opt_record(w, "transport", p.transport);
    opt_record(w, "tls", p.tls);
}
void body(json::Writer& w, const protocol::Trojan& p) {
    w.key("password").string(p.password);
    opt_record(w, "transport", p.transport);
    opt_record(w, "tls", p.tls);
}
void body(json::Writer& w, const protocol::Hysteria2& p) {
    w.key("password").string(p.password);
    opt(w, "obfs", p.obfs);
    opt(w, "obfs_password", p.obfs_password);
    opt(w, "up_mbps", p.up_mbps);
    opt(w, "down_mbps", p.down_mbps);
    w.key("tls");
    write(w, *p.tls);
}
void body(json::Writer& w, const protocol::Tuic& p) {
    w.key("uuid").string(p.uuid);
    w.key("password").string(p.password);
    opt(w, "congestion_control", p.congestion_control);
    opt(w, "udp_relay_mode", p.udp_relay_mode);
    w.key("tls");
    write(w, *p.tls);
}
void body(json::Writer& w, const protocol::WireGuard& p) {
    w.key("private_key").string(p.private_key);
    w.key("peer_public_key").string(p.peer_public_key);
    opt(w, "pre_shared_key", p.pre_shared_key);
    strings(w, "local_address", p.local_address);
    opt(w, "mtu", p.mtu);
    w.key("reserved");
    if (p.reserved) {
        w.begin_array();
        for (auto b : *p.reserved) w.uinteger(b);
        w.end_array();
    } else {
        w.null();
    }
}

void body(json::Writer& w, const transport::Ws& t) {
    opt(w, "path", t.path);
    opt(w, "host", t.host);
}
void body(json::Writer& w, const transport::Grpc& t) {
    opt(w, "service_name", t.service_name);
}
void body(json::Writer& w, const transport::Http& t) {
    opt(w, "path", t.path);
    strings(w, "host", t.host);
}
void body(json::Writer& w, const transport::HttpUpgrade& t) {
    opt(w, "path", t.path);
    opt(w, "host", t.host);
}

}  // namespace

std::string_view protocol_tag(const Protocol& p) {
    return detail::kProtocolTags[p.index()];
}
std::string_view transport_tag(const Transport& t) {
    return detail::kTransportTags[t.index()];
}

void write(json::Writer& w, const Reality& r) {
    w.begin_object();
    w.key("public_key").string(r.public_key);
    opt(w, "short_id", r.short_id);
    w.end_object();
}

void write(json::Writer& w, const Tls& t) {
    w.begin_object();
    opt(w, "server_name", t.server_name);
    w.key("insecure").boolean(t.insecure);
    strings(w, "alpn", t.alpn);
    opt(w, "fingerprint", t.fingerprint);
    opt_record(w, "reality", t.reality);
    w.end_object();
}

void write(json::Writer& w, const Transport& t) {
    w.begin_object();
    w.key("type").string(transport_tag(t));
    std::visit([&](const auto& alt) { body(w, alt); }, t);
    w.end_object();
}

void write(json::Writer& w, const Protocol& p) {
    w.begin_object();
    w.key("type").string(protocol_tag(p));
    std::visit([&](const auto& alt) { body(w, alt); }, p);
    w.end_object();
}

void write(json::Writer& w, const Proxy& p) {
    w.begin_object();
    w.key("name").string(p.name);
    w.key("server").string(p.server);
    w.key("port").uinteger(p.port);
    w.key("protocol");
    write(w, p.protocol);
    w.end_object();
}

std::string to_json(const Proxy& p) {
    json::Writer w;
    write(w, p);
    return std::move(w).str();
}

std::string to_json(const Protocol& p) {
    json::Writer w;
    write(w, p);
    return std::move(w).str();
}

}  // namespace kavrel::model
