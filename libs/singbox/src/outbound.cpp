/*
 * Converts a stored proxy into the JSON object the engine expects for its protocol, including the
 * nested TLS and transport parts. outbound checks what all protocols share, then visits the
 * protocol; each branch writes its keys straight into the node and notes a reason if the engine
 * could not honour a setting. The reason is examined after the visit, and a refused node is thrown
 * away whole, so branches may leave it half filled. Optional settings that are absent are left
 * out, so that the engine's own defaults apply.
 */
#include "kavrel/singbox/outbound.hpp"

#include <charconv>
#include <optional>
#include <string>
#include <vector>

#include "kavrel/model/overload.hpp"
#include "kavrel/text/ascii.hpp"
#include "kavrel/text/trim.hpp"

namespace kavrel::singbox {

namespace {

using json::Doc;
namespace p = model::protocol;
namespace t = model::transport;

constexpr std::string_view kNoServer = "thiếu địa chỉ máy chủ";
constexpr std::string_view kZeroPort = "cổng bằng 0";
constexpr std::string_view kPlugin = "plugin Shadowsocks không được sing-box hỗ trợ";
constexpr std::string_view kFlow = "flow VLESS không được sing-box hỗ trợ";
constexpr std::string_view kObfs = "obfs Hysteria2 chỉ hỗ trợ salamander";
constexpr std::string_view kObfsPassword = "obfs salamander thiếu mật khẩu";
constexpr std::string_view kNoAddress = "WireGuard thiếu địa chỉ nội bộ (Address)";
constexpr std::string_view kReserved = "reserved WireGuard phải đủ 3 byte";

// v: a std::optional or a Boxed text.
template <class Optional>
bool set(const Optional& v) {
    // Absent and empty count as the same thing, so an empty text never reaches the engine as a
    // value.
    return v && !v->empty();
}

template <class Optional>
void put_opt(Doc& o, std::string_view key, const Optional& v) {
    if (set(v)) o[key] = *v;
}

// Unlike put_opt this keeps every value that is present, zero included.
void put_num(Doc& o, std::string_view key, const std::optional<std::uint32_t>& v) {
    if (v) o[key] = *v;
}

void put_server(Doc& o, const model::Proxy& proxy) {
    o["server"] = proxy.server;
    o["server_port"] = proxy.port;
}

// A null tls pointer means the "tls" key is left out and the connection is not encrypted by TLS;
// the callers decide what a missing setting means for their protocol.
void put_transport_tls(Doc& o, const model::Boxed<model::Transport>& transport, const model::Tls* tls) {
    if (transport) o["transport"] = transport_json(*transport);
    if (tls) o["tls"] = tls_json(*tls);
}

// An unsigned 32-bit decimal with at most one leading "+".
std::optional<std::uint32_t> early_data_size(std::string_view s) {
    // std::from_chars does not take a plus sign, so one is removed by hand: "+2048" gives 2048,
    // while "++2048" fails the digit check.
    if (!s.empty() && s[0] == '+') s.remove_prefix(1);
    if (s.empty()) return std::nullopt;
    for (char c : s)
        if (c < '0' || c > '9') return std::nullopt;
    std::uint32_t value = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
    // This catches overflow: 4294967296 is all digits but does not fit, so it counts as no size.
    if (ec != std::errc{} || end != s.data() + s.size()) return std::nullopt;
    return value;
}

// A WebSocket path whose query may carry "ed=N", the early-data size.
void put_ws_path(Doc& o, const std::string& path) {
    // For example "/ws?ed=2048&x=1" becomes path "/ws?x=1" with max_early_data 2048, while
    // "/ws?ed=2048" becomes plain "/ws".
    auto q = path.find('?');
    if (q == std::string::npos) {
        o["path"] = path;
        return;
    }
    std::vector<std::string_view> params;
    std::string_view query = std::string_view(path).substr(q + 1);
    std::size_t start = 0;
    // Empty parameters are collected too, so "a&&b" gives three parts and joining them again
    // restores the same text.
    while (true) {
        auto amp = query.find('&', start);
        params.push_back(
            query.substr(start, amp == std::string_view::npos ? std::string_view::npos : amp - start));
        if (amp == std::string_view::npos) break;
        start = amp + 1;
    }
    std::optional<std::uint32_t> size;
    std::vector<std::string_view> kept;
    for (auto param : params) {
        // The first readable size wins. In "ed=abc&ed=100" the first parameter stays in the path
        // and 100 is taken; an "ed=" after that would stay as well.
        if (!size && param.starts_with("ed="))
            if (auto n = early_data_size(param.substr(3))) {
                size = n;
                continue;
            }
        kept.push_back(param);
    }
    // Without a size the path is written exactly as stored, even with a trailing "?", instead of
    // being put together again from its parts.
    if (!size) {
        o["path"] = path;
        return;
    }
    std::string out = path.substr(0, q);
    if (!kept.empty()) {
        out += "?";
        for (std::size_t i = 0; i < kept.size(); ++i) {
            if (i) out += "&";
            out += kept[i];
        }
    }
    o["path"] = out;
    o["max_early_data"] = *size;
    // Naming a header makes the engine send the early data in it; without the name the data would
    // be added to the path.
    o["early_data_header_name"] = "Sec-WebSocket-Protocol";
}

// Letter case is ignored in the stored value, but the object is always written with the lower-case
// name.
bool is_salamander(std::string_view s) {
    return text::iequals(s, "salamander");
}

}  // namespace

void Node::insert(std::string_view key, json::Doc v) {
    if (value.is_object()) value[key] = std::move(v);
}

// Calling this already means TLS is on: even default settings give an object with "enabled" true.
Doc tls_json(const model::Tls& tls) {
    Doc o = Doc::object();
    o["enabled"] = true;
    put_opt(o, "server_name", tls.server_name);
    if (tls.insecure) o["insecure"] = true;
    if (!tls.alpn.empty()) o["alpn"] = tls.alpn;
    // The engine's REALITY client needs uTLS, so reality switches it on even when no fingerprint
    // was chosen, and "chrome" fills the gap.
    if (set(tls.fingerprint) || tls.reality)
        o["utls"] = {{"enabled", true}, {"fingerprint", set(tls.fingerprint) ? *tls.fingerprint : "chrome"}};
    if (tls.reality) {
        Doc r = {{"enabled", true}, {"public_key", tls.reality->public_key}};
        put_opt(r, "short_id", tls.reality->short_id);
        o["reality"] = r;
    }
    return o;
}

Doc transport_json(const model::Transport& transport) {
    Doc o = Doc::object();
    std::visit(model::Overload{
                   [&](const t::Ws& ws) {
                       o["type"] = "ws";
                       // The path goes through put_ws_path rather than put_opt because its query
                       // may hold the early-data size.
                       if (set(ws.path)) put_ws_path(o, *ws.path);
                       if (set(ws.host)) o["headers"] = {{"Host", *ws.host}};
                   },
                   [&](const t::Grpc& g) {
                       o["type"] = "grpc";
                       put_opt(o, "service_name", g.service_name);
                   },
                   [&](const t::Http& h) {
                       o["type"] = "http";
                       // Blank entries are filtered first; if nothing remains the key is omitted
                       // instead of being written as an empty list.
                       std::vector<std::string> hosts;
                       for (const auto& host : h.host)
                           if (!host.empty()) hosts.push_back(host);
                       if (!hosts.empty()) o["host"] = hosts;
                       put_opt(o, "path", h.path);
                   },
                   [&](const t::HttpUpgrade& h) {
                       o["type"] = "httpupgrade";
                       put_opt(o, "path", h.path);
                       put_opt(o, "host", h.host);
                   },
               },
               transport);
    return o;
}

// The tag is checked before the proxy, so an empty one gives EmptyTag even when the proxy is
// invalid too.
std::expected<Node, BuildError> outbound(const model::Proxy& proxy, std::string_view tag) {
    if (tag.empty()) return std::unexpected(BuildError{build_error::EmptyTag{}});
    auto refuse = [&](std::string_view reason) {
        return std::unexpected(BuildError{build_error::InvalidProxy{proxy.name, std::string(reason)}});
    };
    if (text::trim(proxy.server).empty()) return refuse(kNoServer);
    if (proxy.port == 0) return refuse(kZeroPort);

    Node node;
    Doc& o = node.value;
    o["tag"] = tag;
    // The branches of the visit return nothing, so a refusal is recorded here and acted on
    // afterwards. The view only ever points at the constants above, which outlive it.
    std::optional<std::string_view> reason;
    std::visit(model::Overload{
                   [&](const p::Http& x) {
                       o["type"] = "http";
                       put_server(o, proxy);
                       put_opt(o, "username", x.username);
                       put_opt(o, "password", x.password);
                       if (x.tls) o["tls"] = tls_json(*x.tls);
                   },
                   [&](const p::Socks5& x) {
                       o["type"] = "socks";
                       put_server(o, proxy);
                       // The engine expects the SOCKS version as text, not as a number.
                       o["version"] = "5";
                       put_opt(o, "username", x.username);
                       put_opt(o, "password", x.password);
                   },
                   [&](const p::Shadowsocks& x) {
                       o["type"] = "shadowsocks";
                       put_server(o, proxy);
                       o["method"] = x.method;
                       o["password"] = x.password;
                       // "simple-obfs" is another name for the plugin the engine calls
                       // "obfs-local", so both are written alike. For an unknown plugin the
                       // options are still added, but the recorded reason discards the object.
                       if (set(x.plugin)) {
                           if (*x.plugin == "obfs-local" || *x.plugin == "simple-obfs")
                               o["plugin"] = "obfs-local";
                           else if (*x.plugin == "v2ray-plugin")
                               o["plugin"] = "v2ray-plugin";
                           else
                               reason = kPlugin;
                           put_opt(o, "plugin_opts", x.plugin_opts);
                       }
                   },
                   [&](const p::Vmess& x) {
                       o["type"] = "vmess";
                       put_server(o, proxy);
                       o["uuid"] = x.uuid;
                       // An empty cipher becomes "auto", which leaves the choice to the engine.
                       o["security"] = x.security.empty() ? std::string("auto") : x.security;
                       o["alter_id"] = x.alter_id;
                       put_transport_tls(o, x.transport, x.tls ? &*x.tls : nullptr);
                   },
                   [&](const p::Vless& x) {
                       o["type"] = "vless";
                       put_server(o, proxy);
                       o["uuid"] = x.uuid;
                       // The "-udp443" variant is folded into the plain flow, the only spelling
                       // passed on; any other non-empty flow refuses the proxy.
                       if (set(x.flow)) {
                           if (*x.flow == "xtls-rprx-vision" || *x.flow == "xtls-rprx-vision-udp443")
                               o["flow"] = "xtls-rprx-vision";
                           else
                               reason = kFlow;
                       }
                       put_transport_tls(o, x.transport, x.tls ? &*x.tls : nullptr);
                   },
                   [&](const p::Trojan& x) {
                       o["type"] = "trojan";
                       put_server(o, proxy);
                       o["password"] = x.password;
                       // Trojan runs over TLS, so missing settings are replaced by default ones
                       // and the "tls" key is always written, unlike for VMess and VLESS.
                       const model::Tls empty;
                       put_transport_tls(o, x.transport, x.tls ? &*x.tls : &empty);
                   },
                   [&](const p::Hysteria2& x) {
                       o["type"] = "hysteria2";
                       put_server(o, proxy);
                       o["password"] = x.password;
                       put_num(o, "up_mbps", x.up_mbps);
                       put_num(o, "down_mbps", x.down_mbps);
                       // A password with no obfs name is taken to mean salamander. A name must be
                       // salamander and needs a password; with neither set, no "obfs" key is
                       // written.
                       bool has_password = set(x.obfs_password);
                       if (!set(x.obfs)) {
                           if (has_password)
                               o["obfs"] = {{"type", "salamander"}, {"password", *x.obfs_password}};
                       } else if (!is_salamander(*x.obfs)) {
                           reason = kObfs;
                       } else if (!has_password) {
                           reason = kObfsPassword;
                       } else {
                           o["obfs"] = {{"type", "salamander"}, {"password", *x.obfs_password}};
                       }
                       o["tls"] = tls_json(*x.tls);
                   },
                   [&](const p::Tuic& x) {
                       o["type"] = "tuic";
                       put_server(o, proxy);
                       o["uuid"] = x.uuid;
                       o["password"] = x.password;
                       put_opt(o, "congestion_control", x.congestion_control);
                       put_opt(o, "udp_relay_mode", x.udp_relay_mode);
                       o["tls"] = tls_json(*x.tls);
                   },
                   [&](const p::WireGuard& x) {
                       // The kind decides which list of the document place puts the node in. The
                       // remote server goes into the peer, because the top-level "address" is the
                       // tunnel's local one, so put_server is not used here.
                       node.kind = Node::Kind::Endpoint;
                       if (x.local_address.empty()) {
                           reason = kNoAddress;
                           return;
                       }
                       o["type"] = "wireguard";
                       // False selects the engine's own network stack, which does not need a
                       // system interface.
                       o["system"] = false;
                       put_num(o, "mtu", x.mtu);
                       o["address"] = x.local_address;
                       o["private_key"] = *x.private_key;
                       Doc peer = Doc::object();
                       peer["address"] = proxy.server;
                       peer["port"] = proxy.port;
                       peer["public_key"] = x.peer_public_key;
                       put_opt(peer, "pre_shared_key", x.pre_shared_key);
                       // The peer may carry any destination of both families; a narrower list
                       // would drop traffic that the route rules had already sent to this node.
                       peer["allowed_ips"] = {"0.0.0.0/0", "::/0"};
                       // Only three bytes are valid. An empty list counts as unset, while one, two
                       // or four bytes refuse the proxy instead of being padded or cut.
                       if (x.reserved && x.reserved->size() == 3)
                           peer["reserved"] = *x.reserved;
                       else if (x.reserved && !x.reserved->empty())
                           reason = kReserved;
                       o["peers"] = Doc::array({peer});
                   },
               },
               proxy.protocol);
    if (reason) return refuse(*reason);
    return node;
}

}  // namespace kavrel::singbox
