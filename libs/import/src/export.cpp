/*
 * Writes a proxy record as text that can be handed to another client. share_link() picks the
 * branch for the record's protocol, gathers query parameters in the order they are to appear, and
 * passes them to build_link(), which encodes the values and adds the address and name. VMess takes
 * another path, a JSON object in base64, and WireGuard becomes a multi-line configuration instead
 * of a link. A record with REALITY under HTTPS, VMess, Hysteria2 or TUIC is refused with an
 * ExportError, since those branches write no REALITY parameters.
 */
#include "kavrel/import/export.hpp"

#include <optional>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "kavrel/import/text.hpp"
#include "kavrel/json/writer.hpp"
#include "kavrel/model/identity.hpp"
#include "kavrel/model/percent.hpp"
#include "kavrel/text/base64.hpp"

namespace kavrel::import {
namespace {

namespace p = model::protocol;
namespace t = model::transport;
using Query = std::vector<std::pair<std::string, std::string>>;

// The separator is added only once the output holds text, so an empty list gives an empty string
// and a single item stands alone.
std::string join(const std::vector<std::string>& items, std::string_view sep) {
    std::string out;
    for (const auto& s : items) {
        if (!out.empty()) out.append(sep);
        out.append(s);
    }
    return out;
}

// value: a std::optional or a Boxed text.
template <class Optional>
void push_param(Query& q, std::string key, const Optional& value) {
    // Presence is tested, not content: a value that is set but empty still goes out as "key=".
    if (value) q.emplace_back(std::move(key), *value);
}

// Returns nullopt when neither half is set, so that build_link() writes no "@". A user alone gives
// "user" and a password alone gives ":pass". Each half is encoded before the colon goes between
// them, which keeps that colon a plain separator.
std::optional<std::string> userinfo_part(const std::optional<std::string>& user,
                                         const std::optional<std::string>& pass) {
    if (!user && !pass) return std::nullopt;
    std::string out = user ? model::percent_encode(*user) : std::string();
    if (pass) out += ":" + model::percent_encode(*pass);
    return out;
}

// insecure_key is a parameter because the schemes spell it differently: "insecure" for HTTPS and
// Hysteria2, "allow_insecure" for TUIC, "allowInsecure" for VLESS and Trojan. It is written only
// when true; tls_from_query() reads its absence as false.
void push_tls_params(Query& q, const model::Tls& tls, std::string_view insecure_key, bool fingerprint) {
    push_param(q, "sni", tls.server_name);
    if (!tls.alpn.empty()) q.emplace_back("alpn", join(tls.alpn, ","));
    if (fingerprint) push_param(q, "fp", tls.fingerprint);
    if (tls.insecure) q.emplace_back(std::string(insecure_key), "1");
}

// REALITY takes the place of the "tls" word and adds its public key, without which
// security_from_query() refuses the link. The short id is optional on both sides. The common TLS
// parameters follow in either case.
void push_security_params(Query& q, const model::Tls& tls) {
    if (!tls.reality) {
        q.emplace_back("security", "tls");
    } else {
        q.emplace_back("security", "reality");
        q.emplace_back("pbk", tls.reality->public_key);
        push_param(q, "sid", tls.reality->short_id);
    }
    push_tls_params(q, tls, "allowInsecure", true);
}

// Without a transport no "type" is written, and make_transport() reads a link with no type as
// plain TCP.
void push_transport_params(Query& q, const model::Boxed<model::Transport>& transport) {
    if (!transport) return;
    std::visit(
        [&](const auto& tr) {
            using T = std::decay_t<decltype(tr)>;
            if constexpr (std::is_same_v<T, t::Ws>) {
                q.emplace_back("type", "ws");
                push_param(q, "path", tr.path);
                push_param(q, "host", tr.host);
            } else if constexpr (std::is_same_v<T, t::Grpc>) {
                q.emplace_back("type", "grpc");
                push_param(q, "serviceName", tr.service_name);
            } else if constexpr (std::is_same_v<T, t::Http>) {
                q.emplace_back("type", "h2");
                push_param(q, "path", tr.path);
                if (!tr.host.empty()) q.emplace_back("host", join(tr.host, ","));
            } else {
                // The last branch takes whatever alternative is left. A new transport that also
                // has path and host would compile here and go out as "httpupgrade", so give it a
                // branch of its own.
                q.emplace_back("type", "httpupgrade");
                push_param(q, "path", tr.path);
                push_param(q, "host", tr.host);
            }
        },
        *transport);
}

// user_info is inserted as it stands, so callers must have encoded it already. Query values and
// the name are encoded here, but keys are not, as they come from literals in the callers. Without
// parameters the "/?" is left out and the "#" follows the address directly.
std::string build_link(std::string_view scheme, const std::optional<std::string>& user_info,
                       const model::Proxy& proxy, const Query& q) {
    std::string out(scheme);
    out += "://";
    if (user_info) out += *user_info + "@";
    out += model::address(proxy);
    for (std::size_t i = 0; i < q.size(); ++i) {
        out += i == 0 ? "/?" : "&";
        out += q[i].first + "=" + model::percent_encode(q[i].second);
    }
    out += "#" + model::percent_encode(proxy.name);
    return out;
}

ExportError reality_refusal(std::string_view kind) {
    return ExportError{std::string(kind) + " có REALITY"};
}

// REALITY must be ruled out before the call, as share_link() does: the JSON written here has no
// member for its keys. A new member has to be placed by its key to keep the order.
std::string vmess_link(const model::Proxy& proxy, const p::Vmess& v) {
    // Members in byte order of their keys.
    json::Writer w;
    w.begin_object();
    w.key("add").string(proxy.server);
    w.key("aid").uinteger(v.alter_id);
    if (v.tls && v.tls->insecure) w.key("allowInsecure").boolean(true);
    if (v.tls && !v.tls->alpn.empty()) w.key("alpn").string(join(v.tls->alpn, ","));
    if (v.tls && v.tls->fingerprint) w.key("fp").string(*v.tls->fingerprint);
    // Collected before anything is written because "host" and "path" stand on either side of "id"
    // and "net" in key order. "tcp" stays as the network when the record has no transport.
    std::optional<std::string> host, path;
    std::string net = "tcp";
    if (v.transport) {
        std::visit(
            [&](const auto& tr) {
                using T = std::decay_t<decltype(tr)>;
                if constexpr (std::is_same_v<T, t::Ws>) {
                    net = "ws", host = tr.host, path = tr.path;
                } else if constexpr (std::is_same_v<T, t::Grpc>) {
                    // The gRPC service name travels in "path" here; make_transport() accepts a
                    // path as the service name when none is given.
                    net = "grpc", path = tr.service_name;
                } else if constexpr (std::is_same_v<T, t::Http>) {
                    net = "h2", path = tr.path;
                    if (!tr.host.empty()) host = join(tr.host, ",");
                } else {
                    net = "httpupgrade", host = tr.host, path = tr.path;
                }
            },
            *v.transport);
    }
    if (host) w.key("host").string(*host);
    w.key("id").string(v.uuid);
    w.key("net").string(net);
    if (path) w.key("path").string(*path);
    w.key("port").uinteger(proxy.port);
    w.key("ps").string(proxy.name);
    w.key("scy").string(v.security);
    if (v.tls && v.tls->server_name) w.key("sni").string(*v.tls->server_name);
    // Written even without TLS, as an empty string, unlike the optional members around it.
    w.key("tls").string(v.tls ? "tls" : "");
    w.key("v").string("2");
    w.end_object();
    return "vmess://" + text::encode_base64(w.str());
}

// The private key is dereferenced directly, so the record must hold one. Lines are collected first
// and joined at the end, which leaves no line break after the last one.
std::string wireguard_text(const model::Proxy& proxy, const p::WireGuard& wg) {
    // The name goes into a comment line: a line break in it must not add lines to the configuration.
    std::string name;
    for (char c : proxy.name) name.push_back(c == '\n' || c == '\r' ? ' ' : c);
    std::vector<std::string> lines{"# " + name, "[Interface]", "PrivateKey = " + *wg.private_key,
                                   "Address = " + join(wg.local_address, ", ")};
    if (wg.mtu) lines.push_back(fmt::format("MTU = {}", *wg.mtu));
    lines.emplace_back("[Peer]");
    lines.push_back("PublicKey = " + wg.peer_public_key);
    if (wg.pre_shared_key) lines.push_back("PresharedKey = " + *wg.pre_shared_key);
    // Fixed text, not taken from the record: the two ranges cover all IPv4 and all IPv6 addresses,
    // so the peer receives all traffic.
    lines.emplace_back("AllowedIPs = 0.0.0.0/0, ::/0");
    lines.push_back("Endpoint = " + model::address(proxy));
    // An empty list means no reserved bytes; "Reserved = " alone would not read back.
    if (wg.reserved && !wg.reserved->empty()) {
        // The bytes go out as decimal numbers with commas, so 1, 2, 3 becomes "Reserved = 1,2,3".
        std::vector<std::string> bytes;
        for (auto b : *wg.reserved) bytes.push_back(std::to_string(b));
        lines.push_back("Reserved = " + join(bytes, ","));
    }
    return join(lines, "\n");
}

}  // namespace

std::string ExportError::text() const {
    return "không xuất được thành link: " + reason;
}

// The lambda names its return type because its branches return either a string or std::unexpected,
// which could not be deduced as one type. WireGuard is the final else, so a new protocol needs its
// branch before that one.
std::expected<std::string, ExportError> share_link(const model::Proxy& proxy) {
    return std::visit(
        [&](const auto& v) -> std::expected<std::string, ExportError> {
            using T = std::decay_t<decltype(v)>;
            Query q;
            if constexpr (std::is_same_v<T, p::Http>) {
                if (!v.tls) return build_link("http", userinfo_part(v.username, v.password), proxy, q);
                if (v.tls->reality) return std::unexpected(reality_refusal("HTTPS"));
                push_tls_params(q, *v.tls, "insecure", true);
                return build_link("https", userinfo_part(v.username, v.password), proxy, q);
            } else if constexpr (std::is_same_v<T, p::Socks5>) {
                return build_link("socks5", userinfo_part(v.username, v.password), proxy, q);
            } else if constexpr (std::is_same_v<T, p::Shadowsocks>) {
                // Name and options share one parameter, split by the first ";", as in
                // "obfs-local;obfs=http". build_link() then encodes the whole value.
                if (v.plugin)
                    q.emplace_back("plugin", *v.plugin + (v.plugin_opts ? ";" + *v.plugin_opts : ""));
                // Method and password are encoded as one unit in the URL alphabet without padding,
                // so no "+", "/" or "=" appears before the "@".
                return build_link("ss",
                                  text::encode_base64(v.method + ":" + v.password, text::kBase64UrlUnpadded),
                                  proxy, q);
            } else if constexpr (std::is_same_v<T, p::Vmess>) {
                if (v.tls && v.tls->reality) return std::unexpected(reality_refusal("VMess"));
                return vmess_link(proxy, v);
            } else if constexpr (std::is_same_v<T, p::Vless>) {
                q.emplace_back("encryption", "none");
                push_param(q, "flow", v.flow);
                if (v.tls) push_security_params(q, *v.tls);
                push_transport_params(q, v.transport);
                return build_link("vless", model::percent_encode(v.uuid), proxy, q);
            } else if constexpr (std::is_same_v<T, p::Trojan>) {
                if (v.tls) push_security_params(q, *v.tls);
                push_transport_params(q, v.transport);
                return build_link("trojan", model::percent_encode(v.password), proxy, q);
            } else if constexpr (std::is_same_v<T, p::Hysteria2>) {
                if (v.tls->reality) return std::unexpected(reality_refusal("Hysteria2"));
                push_param(q, "obfs", v.obfs);
                push_param(q, "obfs-password", v.obfs_password);
                // The false flag leaves "fp" out, so a fingerprint set in the record does not
                // reach the link. TUIC does the same.
                push_tls_params(q, *v.tls, "insecure", false);
                if (v.up_mbps) q.emplace_back("up", std::to_string(*v.up_mbps));
                if (v.down_mbps) q.emplace_back("down", std::to_string(*v.down_mbps));
                return build_link("hysteria2", model::percent_encode(v.password), proxy, q);
            } else if constexpr (std::is_same_v<T, p::Tuic>) {
                if (v.tls->reality) return std::unexpected(reality_refusal("TUIC"));
                push_param(q, "congestion_control", v.congestion_control);
                push_param(q, "udp_relay_mode", v.udp_relay_mode);
                push_tls_params(q, *v.tls, "allow_insecure", false);
                // The two halves are encoded separately, so the colon between them is the only
                // literal one.
                return build_link("tuic",
                                  model::percent_encode(v.uuid) + ":" + model::percent_encode(v.password),
                                  proxy, q);
            } else {
                return wireguard_text(proxy, v);
            }
        },
        proxy.protocol);
}

}  // namespace kavrel::import
