/*
 * Converts one sing-box JSON entry into a proxy, a Skip or an error. convert_outbound looks up the
 * entry's lower-cased type in kKinds and runs the reader found, which returns a KindValue of
 * protocol and endpoint; make_proxy then joins these with the tag. For the kinds wrapped in
 * at_entry the endpoint is read from the entry before the other fields, while wireguard finds its
 * own, since it may stand in a peer. TLS, transport and reserved bytes are read by shared
 * functions that tell an absent block (nullopt) from a faulty one (an error).
 */
#include "kavrel/import/singbox.hpp"

#include "kavrel/import/common.hpp"
#include "kavrel/import/fields.hpp"
#include "kavrel/import/text.hpp"
#include "kavrel/import/wireguard.hpp"

namespace kavrel::import {
namespace {

namespace p = model::protocol;

bool enabled(const json::Value& obj) {
    return json_bool(obj, "enabled");
}

// A value of another type is treated like a missing one: "tls": true gives nullptr, not an error.
const json::Value* object_at(const json::Value& obj, std::string_view key) {
    const json::Value* v = json_get(obj, key);
    return v && v->is_object() ? v : nullptr;
}

using Res = std::expected<KindValue, ImportLineError>;

Res wireguard(const json::Value& e, bool from_endpoints) {
    // Points at the entry itself until a peer is found, so the pre-shared key and reserved bytes
    // below are read through one pointer in both layouts.
    const json::Value* peer = &e;
    ServerPortValue sp;
    WireGuardFields f;
    const json::Value* peers = json_get(e, "peers");
    if (peers && peers->is_array() && !peers->array.empty()) {
        // Only the first peer is used; further ones are ignored.
        peer = &peers->array.front();
        // A peer names its host either "address" with "port" or "server" with "server_port"; the
        // presence of "address" decides, even when "server" is there too.
        bool has_address = json_get(*peer, "address") != nullptr;
        auto r = has_address ? read_server_port(*peer, "address", "port")
                             : read_server_port(*peer, "server", "server_port");
        if (!r) return std::unexpected(r.error());
        sp = std::move(*r);
        f.peer_public_key = json_text(*peer, "public_key");
    } else {
        // Without peers, only an entry from outside the endpoints list may carry server and key
        // itself, the key then being named "peer_public_key".
        if (from_endpoints) return std::unexpected(missing("peers"));
        auto r = read_server_port(e, "server", "server_port");
        if (!r) return std::unexpected(r.error());
        sp = std::move(*r);
        f.peer_public_key = json_text(e, "peer_public_key");
    }
    // The tunnel's own addresses stand in "address" for endpoints and for entries that have that
    // key, otherwise in "local_address". This is the entry's "address", not the peer's host read
    // above.
    bool new_layout = from_endpoints || json_get(e, "address") != nullptr;
    f.local_address = json_list(e, new_layout ? "address" : "local_address");
    // The private key belongs to the entry, the pre-shared key to the peer.
    auto private_key = json_secret_text(e, "private_key");
    if (!private_key) return std::unexpected(private_key.error());
    f.private_key = std::move(*private_key);
    auto pre_shared_key = json_secret_text(*peer, "pre_shared_key");
    if (!pre_shared_key) return std::unexpected(pre_shared_key.error());
    f.pre_shared_key = std::move(*pre_shared_key);
    auto mtu = json_u32(e, "mtu", "MTU không hợp lệ");
    if (!mtu) return std::unexpected(mtu.error());
    f.mtu = *mtu;
    auto reserved = yaml_reserved(*peer);
    if (!reserved) return std::unexpected(reserved.error());
    f.reserved = std::move(*reserved);
    auto proto = build_wireguard(f);
    if (!proto) return std::unexpected(proto.error());
    // The endpoint must be filled in here, because kKinds lists this reader without at_entry.
    return KindValue{std::move(*proto), std::move(sp)};
}

std::expected<std::string, ImportLineError> uuid_of(const json::Value& e) {
    auto id = json_secret_text(e, "uuid");
    if (!id) return std::unexpected(id.error());
    // The first check catches a field that could not be read, this one a field that is absent;
    // only then may the value be dereferenced twice.
    if (!*id) return std::unexpected(missing("uuid"));
    return parse_uuid(**id);
}

Res http(const json::Value& e) {
    auto user = json_secret(e, "username");
    if (!user) return std::unexpected(user.error());
    auto pass = json_secret(e, "password");
    if (!pass) return std::unexpected(pass.error());
    auto tls = read_tls(e);
    if (!tls) return std::unexpected(tls.error());
    // The empty endpoint is a placeholder that at_entry fills in, here and in the readers below.
    return KindValue{p::Http{std::move(*user), std::move(*pass), *tls}, {}};
}

Res socks(const json::Value& e) {
    auto version = json_text(e, "version");
    // A missing version is accepted as SOCKS5. Any other than "5" is refused under a joined name:
    // "4a" is reported as "socks4a".
    if (version && *version != "5")
        return std::unexpected(
            unsupported("", vouch(redact::Vouch::Word, "socks" + cut_chars(*version, cut::kVersion))));
    auto user = json_secret(e, "username");
    if (!user) return std::unexpected(user.error());
    auto pass = json_secret(e, "password");
    if (!pass) return std::unexpected(pass.error());
    return KindValue{p::Socks5{std::move(*user), std::move(*pass)}, {}};
}

Res shadowsocks(const json::Value& e) {
    auto plugin = json_text(e, "plugin");
    // The name is replaced by the one ss_plugin_name returns. Options come from their own field,
    // "plugin_opts", not from behind a ";" as in a link.
    if (plugin) {
        auto n = ss_plugin_name(*plugin);
        if (!n) return std::unexpected(n.error());
        plugin = *n;
    }
    auto method = json_text(e, "method");
    if (!method) return std::unexpected(missing("method"));
    auto password = json_secret(e, "password");
    if (!password) return std::unexpected(password.error());
    auto opts = json_secret_text(e, "plugin_opts");
    if (!opts) return std::unexpected(opts.error());
    // A missing method has been refused above, but a missing password is passed on as empty text,
    // for shadowsocks_protocol to judge.
    auto ss = shadowsocks_protocol(*method, password->value_or(""), plugin, std::move(*opts));
    if (!ss) return std::unexpected(ss.error());
    return KindValue{std::move(*ss), {}};
}

Res vmess(const json::Value& e) {
    auto uuid = uuid_of(e);
    if (!uuid) return std::unexpected(uuid.error());
    auto aid = json_u32(e, "alter_id", "alter_id quá lớn");
    if (!aid) return std::unexpected(aid.error());
    auto security = vmess_security(json_text(e, "security"));
    if (!security) return std::unexpected(security.error());
    auto transport = read_transport(e);
    if (!transport) return std::unexpected(transport.error());
    auto tls = read_tls(e);
    if (!tls) return std::unexpected(tls.error());
    // A missing "alter_id" becomes 0.
    return KindValue{p::Vmess{*uuid, aid->value_or(0), *security, *transport, *tls}, {}};
}

Res vless(const json::Value& e) {
    auto uuid = uuid_of(e);
    if (!uuid) return std::unexpected(uuid.error());
    auto flow = json_text(e, "flow");
    auto transport = read_transport(e);
    if (!transport) return std::unexpected(transport.error());
    auto tls = read_tls(e);
    if (!tls) return std::unexpected(tls.error());
    return KindValue{p::Vless{*uuid, flow, *transport, *tls}, {}};
}

Res tuic(const json::Value& e) {
    auto uuid = uuid_of(e);
    if (!uuid) return std::unexpected(uuid.error());
    auto password = json_secret(e, "password");
    if (!password) return std::unexpected(password.error());
    if (!*password) return std::unexpected(missing("password"));
    auto cc = congestion_control(json_text(e, "congestion_control"));
    if (!cc) return std::unexpected(cc.error());
    auto relay = udp_relay_mode(json_text(e, "udp_relay_mode"));
    if (!relay) return std::unexpected(relay.error());
    auto tls = read_tls(e);
    if (!tls) return std::unexpected(tls.error());
    // TUIC runs over QUIC, which has TLS built in, so a missing or disabled "tls" block becomes
    // default settings instead of an error.
    return KindValue{p::Tuic{*uuid, **password, *cc, *relay, tls->value_or(model::Tls{})}, {}};
}

Res trojan(const json::Value& e) {
    auto password = json_secret(e, "password");
    if (!password) return std::unexpected(password.error());
    if (!*password) return std::unexpected(missing("password"));
    auto tls = read_tls(e);
    if (!tls) return std::unexpected(tls.error());
    // Must precede the reset below: here an empty value means that TLS is off, afterwards it
    // stands for TLS with default settings, as in the Trojan link reader.
    if (!*tls) return std::unexpected(unsupported("trojan không TLS"));
    if (**tls == model::Tls{}) tls->reset();
    auto transport = read_transport(e);
    if (!transport) return std::unexpected(transport.error());
    return KindValue{p::Trojan{**password, *transport, *tls}, {}};
}

Res hysteria2(const json::Value& e) {
    auto password = json_secret(e, "password");
    if (!password) return std::unexpected(password.error());
    if (!*password) return std::unexpected(missing("password"));
    // Keeps its defaults when the entry has no "obfs" object.
    Obfs obfs;
    if (const json::Value* o = object_at(e, "obfs")) {
        auto obfs_password = json_secret(*o, "password");
        if (!obfs_password) return std::unexpected(obfs_password.error());
        auto r = hysteria2_obfs(json_text(*o, "type"), *obfs_password);
        if (!r) return std::unexpected(r.error());
        obfs = std::move(*r);
    }
    // The return type is spelled out because the lambda returns an error, nullopt or a number,
    // which could not be deduced as one type.
    auto rate = [&](Words key) -> std::expected<std::optional<std::uint32_t>, ImportLineError> {
        auto v = json_u64(e, key);
        if (!v) return std::unexpected(v.error());
        // An absent, zero or too large rate counts as not given rather than as an error. Without
        // the upper bound the cast would wrap: 4294967296 would become 0.
        if (!*v || **v == 0 || **v > 4294967295ULL) return std::nullopt;
        return static_cast<std::uint32_t>(**v);
    };
    auto up = rate("up_mbps");
    if (!up) return std::unexpected(up.error());
    auto down = rate("down_mbps");
    if (!down) return std::unexpected(down.error());
    auto tls = read_tls(e);
    if (!tls) return std::unexpected(tls.error());
    return KindValue{
        p::Hysteria2{**password, obfs.obfs, obfs.password, *up, *down, tls->value_or(model::Tls{})}, {}};
}

// A kind whose server and port are the entry's own: they are read first, whatever its fields hold.
template <Res (&Read)(const json::Value&)>
Res at_entry(const json::Value& e, bool) {
    // An entry with both a bad server and a bad field is thus refused for the server. The unnamed
    // bool is there only to match the signature of Read.
    auto sp = read_server_port(e, "server", "server_port");
    if (!sp) return std::unexpected(sp.error());
    auto kind = Read(e);
    // Only a successful reading has an endpoint to fill; an error passes through unchanged.
    if (kind) kind->endpoint = std::move(*sp);
    return kind;
}

using Read = Res(const json::Value& entry, bool from_endpoints);
// Keys are in lower case because convert_outbound lowers the type before the lookup. wireguard
// stands unwrapped as the one reader that uses from_endpoints.
constexpr KindReader<Read> kKinds[] = {
    {"http", at_entry<http>},     {"socks", at_entry<socks>},         {"shadowsocks", at_entry<shadowsocks>},
    {"vmess", at_entry<vmess>},   {"vless", at_entry<vless>},         {"tuic", at_entry<tuic>},
    {"trojan", at_entry<trojan>}, {"hysteria2", at_entry<hysteria2>}, {"wireguard", wireguard},
};

}  // namespace

std::expected<ServerPortValue, ImportLineError> read_server_port(const json::Value& obj,
                                                                 std::string_view server_key,
                                                                 std::string_view port_key) {
    auto s = json_text(obj, server_key);
    // The message says "server" whatever server_key is, also for a peer's "address".
    if (!s) return std::unexpected(missing("server"));
    auto server = parse_server(*s);
    if (!server) return std::unexpected(server.error());
    auto port = json_port(obj, port_key);
    if (port) return ServerPortValue{*server, *port};
    const json::Value* raw = json_get(obj, port_key);
    // A port that is written but unreadable keeps its own error; only a missing or null one lets
    // "server_ports" be tried.
    if (raw && !raw->is_null()) return std::unexpected(port.error());
    auto list = json_list(obj, "server_ports");
    if (list.empty()) return std::unexpected(missing("cổng"));
    // A proxy holds one port, so only the first item of the list is used, and first_port picks one
    // port from it.
    auto first = first_port(list.front());
    if (!first)
        return std::unexpected(
            bad_port(vouch(redact::Vouch::PortList, cut_chars(trim(list.front()), cut::kPort))));
    return ServerPortValue{*server, *first};
}

std::expected<std::optional<model::Tls>, ImportLineError> read_tls(const json::Value& o) {
    const json::Value* t = object_at(o, "tls");
    // A missing or disabled block gives nullopt, which is a success; callers decide whether their
    // protocol can do without TLS.
    if (!t || !enabled(*t)) return std::nullopt;
    model::Tls tls;
    // uTLS that is enabled without a fingerprint gets "chrome"; a disabled block leaves the
    // fingerprint unset.
    if (const json::Value* u = object_at(*t, "utls"); u && enabled(*u))
        tls.fingerprint = json_text(*u, "fingerprint").value_or("chrome");
    if (const json::Value* r = object_at(*t, "reality"); r && enabled(*r)) {
        auto key = json_text(*r, "public_key");
        // Reality cannot work without the server's public key, so an enabled block lacking it is
        // refused; the short id may be absent at this point.
        if (!key) return std::unexpected(missing("reality.public_key"));
        auto reality = reality_keys(std::move(*key), json_text(*r, "short_id"));
        if (!reality) return std::unexpected(reality.error());
        tls.reality = std::move(*reality);
    }
    tls.server_name = json_text(*t, "server_name");
    tls.insecure = json_bool(*t, "insecure");
    tls.alpn = json_list(*t, "alpn");
    return tls;
}

std::expected<std::optional<model::Transport>, ImportLineError> read_transport(const json::Value& o) {
    const json::Value* t = object_at(o, "transport");
    if (!t) return std::nullopt;
    TransportInput in;
    in.network = json_text(*t, "type");
    std::optional<std::string> header_host;
    if (const json::Value* h = object_at(*t, "headers")) {
        header_host = json_text(*h, "Host");
        // "Host" wins; the lower-case key is tried only when it gives nothing.
        if (!header_host) header_host = json_text(*h, "host");
    }
    // The host's source depends on the type: "http" takes its "host" list, "httpupgrade" its
    // "host" text and then the header, and the others the header alone.
    if (in.network && *in.network == "http") {
        auto hosts = json_list(*t, "host");
        if (!hosts.empty()) {
            std::string joined;
            // The comma is left out while the text is still empty, so ["a","b"] becomes "a,b".
            for (const auto& h : hosts) joined += (joined.empty() ? "" : ",") + h;
            in.host = joined;
        }
    } else if (in.network && *in.network == "httpupgrade") {
        in.host = json_text(*t, "host");
        if (!in.host) in.host = header_host;
    } else {
        in.host = header_host;
    }
    in.path = json_text(*t, "path");
    in.service_name = json_text(*t, "service_name");
    // A missing "type" is passed on as an unset network, not refused here.
    return make_transport(in);
}

std::expected<std::optional<std::vector<std::uint8_t>>, ImportLineError> yaml_reserved(
    const json::Value& peer) {
    const json::Value* v = json_get(peer, "reserved");
    // Absent, null and blank text all mean that no reserved bytes were given, which is a success
    // with nullopt.
    if (!v || v->is_null()) return std::nullopt;
    if (v->is_string()) {
        if (trim(v->text).empty()) return std::nullopt;
        auto r = parse_reserved(v->text);
        if (!r) return std::unexpected(r.error());
        return std::move(*r);
    }
    if (v->is_array() && v->array.size() == 3) {
        std::vector<std::uint8_t> out;
        for (const auto& item : v->array) {
            // Leaving the loop early keeps out shorter than three, which the size check below
            // turns into the error: [1, 300, 3] stops after one byte, while [1, 2, 3] is returned.
            if (item.type != json::Type::Uint || item.uinteger > 255) break;
            out.push_back(static_cast<std::uint8_t>(item.uinteger));
        }
        if (out.size() == 3) return out;
    }
    return std::unexpected(other("reserved không hợp lệ (cần 3 byte)"));
}

OutboundResult convert_outbound(const json::Value& e, bool from_endpoints) {
    if (!e.is_object()) return other("outbound không phải object");
    auto type_text = json_text(e, "type");
    if (!type_text) return missing("type");
    auto type = ascii_lower(*type_text);
    // These sing-box types name no proxy server of their own, so they are skipped without an
    // error.
    if (type == "dns" || type == "direct" || type == "block" || type == "urltest" || type == "selector")
        return Skip{};
    auto name = json_text(e, "tag");
    Read* read = find_reader(kKinds, type);
    if (!read) {
        // Any other type still needs a usable server before it is refused for its type.
        auto sp = read_server_port(e, "server", "server_port");
        if (!sp) return sp.error();
        return unsupported("", vouch(redact::Vouch::Word, cut_chars(type, cut::kWord)));
    }
    // The endpoint is dereferenced below without a check. at_entry and wireguard both set it on
    // success, and a reader added to kKinds must do the same.
    auto kind = read(e, from_endpoints);
    if (!kind) return kind.error();
    return make_proxy(std::move(name), std::move(kind->endpoint->server), kind->endpoint->port,
                      std::move(kind->protocol));
}

}  // namespace kavrel::import
