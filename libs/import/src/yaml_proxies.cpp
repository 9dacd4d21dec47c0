/*
 * Turns the `proxies` list of a YAML document into recorded proxies and refusals, each tied to a
 * source line. parse_yaml first scans the raw text for dash lines, then read_items passes the
 * parsed items to yaml_proxy, which checks the server, picks a reader from kKinds by type and
 * joins both into a proxy. The readers share helpers for TLS, transport and UUID, and return the
 * first fault they meet. Records gather in a separate Recorder, and a second pass runs when items
 * and dash lines do not pair up.
 */
#include "kavrel/import/common.hpp"
#include "kavrel/import/fields.hpp"
#include "kavrel/import/text.hpp"
#include "kavrel/import/wireguard.hpp"
#include "kavrel/import/yaml.hpp"

namespace kavrel::import {
namespace {

namespace p = model::protocol;
template <class T>
using Res = std::expected<T, ImportLineError>;

// Treats a value of another kind like an absent one, so a scalar where options belong is ignored
// instead of refused.
const json::Value* mapping_at(const json::Value& obj, std::string_view key) {
    const json::Value* v = json_get(obj, key);
    return v && v->is_object() ? v : nullptr;
}

Res<ServerPortValue> yaml_server_port(const json::Value& m) {
    auto s = json_text(m, "server");
    if (!s) return std::unexpected(missing("server"));
    auto server = parse_server(*s);
    if (!server) return std::unexpected(server.error());
    auto port = json_port(m, "port");
    if (port) return ServerPortValue{*server, *port};
    // An absent port fails in json_port just as a bad one does. A present, non-null value is
    // reported as bad; otherwise the first port of `ports` is taken.
    const json::Value* raw = json_get(m, "port");
    if (raw && !raw->is_null()) return std::unexpected(port.error());
    auto ports = json_text(m, "ports");
    if (!ports) return std::unexpected(missing("cổng"));
    auto first = first_port(*ports);
    if (!first)
        return std::unexpected(bad_port(vouch(redact::Vouch::PortList, cut_chars(*ports, cut::kPort))));
    return ServerPortValue{*server, *first};
}

// The result has two layers: an error for faulty settings, and an empty optional for an item that
// does not use TLS. `forced` is for protocols that run over TLS anyway, so their items need no
// `tls: true`.
Res<std::optional<model::Tls>> yaml_tls(const json::Value& item, bool forced) {
    std::optional<model::Reality> reality;
    // Read ahead of the TLS switch, because reality-opts turns TLS on by itself. Faulty options
    // are therefore refused even where `tls` is false.
    if (const json::Value* r = mapping_at(item, "reality-opts")) {
        auto key = json_text(*r, "public-key");
        if (!key) return std::unexpected(missing("reality-opts.public-key"));
        auto keys = reality_keys(std::move(*key), json_text(*r, "short-id"));
        if (!keys) return std::unexpected(keys.error());
        reality = std::move(*keys);
    }
    if (!forced && !reality && !json_bool(item, "tls")) return std::nullopt;
    model::Tls tls;
    tls.server_name = json_text(item, "servername");
    if (!tls.server_name) tls.server_name = json_text(item, "sni");
    tls.insecure = json_bool(item, "skip-cert-verify");
    tls.alpn = json_list(item, "alpn");
    tls.fingerprint = fingerprint_value(json_text(item, "client-fingerprint"));
    tls.reality = std::move(reality);
    return tls;
}

// Copies the options of the chosen network into a common TransportInput and leaves the judgement
// to make_transport, which also receives network names not listed here. An item without `network`
// has no transport set.
Res<std::optional<model::Transport>> yaml_transport(const json::Value& item) {
    TransportInput in;
    in.network = json_text(item, "network");
    if (!in.network) return std::nullopt;
    auto net = ascii_lower(*in.network);
    if (net == "ws") {
        if (const json::Value* o = mapping_at(item, "ws-opts")) {
            in.path = json_text(*o, "path");
            if (const json::Value* h = mapping_at(*o, "headers")) {
                in.host = json_text(*h, "Host");
                if (!in.host) in.host = json_text(*h, "host");
            }
            // The upgrade variant is written as a flag on ws, so the network name is replaced;
            // path and host stay as read.
            if (json_bool(*o, "v2ray-http-upgrade")) in.network = "httpupgrade";
        }
    } else if (net == "h2") {
        if (const json::Value* o = mapping_at(item, "h2-opts")) {
            in.path = json_text(*o, "path");
            std::string joined;
            // Several hosts become one comma-separated text: a and b give "a,b". An empty list
            // leaves the host unset.
            for (const auto& h : json_list(*o, "host")) joined += (joined.empty() ? "" : ",") + h;
            if (!joined.empty()) in.host = joined;
        }
    } else if (net == "grpc") {
        if (const json::Value* o = mapping_at(item, "grpc-opts"))
            in.service_name = json_text(*o, "grpc-service-name");
    } else if (net == "http") {
        // Here http means a header type and not a network of its own, so the name is cleared
        // before the input is handed on.
        in.network.reset();
        in.header_type = "http";
    }
    return make_transport(in);
}

// The plugin's options as one text, a secret as a whole: refused when any of its parts, or all of them, are
// longer than a secret may be.
std::expected<std::string, ImportLineError> yaml_plugin_opts(std::string_view plugin, const json::Value& o) {
    std::vector<std::string> parts;
    std::optional<ImportLineError> refused;
    // Keeps the first refusal and goes on; the check after the branches turns it into the result.
    // An absent option adds no part.
    auto add = [&](std::string_view name, Words key) {
        auto v = json_secret_text(o, key);
        if (!v && !refused) refused = v.error();
        if (v && *v) parts.push_back(std::string(name) + "=" + **v);
    };
    if (plugin == "obfs-local") {
        add("obfs", "mode");
        add("obfs-host", "host");
    } else if (plugin == "v2ray-plugin") {
        add("mode", "mode");
        if (json_bool(o, "tls")) parts.emplace_back("tls");
        add("host", "host");
        add("path", "path");
        if (json_bool(o, "mux")) parts.emplace_back("mux=1");
    }
    if (refused) return std::unexpected(std::move(*refused));
    std::string out;
    // For v2ray-plugin with mode m, TLS on and host h, the text is "mode=m;tls;host=h".
    for (const auto& s : parts) out += (out.empty() ? "" : ";") + s;
    if (out.size() > kMaxSecretBytes) return std::unexpected(secret_too_long("plugin-opts"));
    return out;
}

Res<std::string> yaml_uuid(const json::Value& item) {
    auto id = json_secret_text(item, "uuid");
    if (!id) return std::unexpected(id.error());
    if (!*id) return std::unexpected(missing("uuid"));
    return parse_uuid(**id);
}

using Kind = Res<KindValue>;

Kind yaml_ss(const json::Value& item) {
    std::optional<std::string> plugin, opts;
    if (auto name = json_text(item, "plugin")) {
        auto n = ss_plugin_name(*name);
        if (!n) return std::unexpected(n.error());
        plugin = *n;
        // Options count only beside a plugin name, since the name decides which of them are read.
        if (const json::Value* o = mapping_at(item, "plugin-opts")) {
            auto text = yaml_plugin_opts(*plugin, *o);
            if (!text) return std::unexpected(text.error());
            if (!text->empty()) opts = std::move(*text);
        }
    }
    auto cipher = json_text(item, "cipher");
    if (!cipher) return std::unexpected(missing("cipher"));
    auto password = json_secret(item, "password");
    if (!password) return std::unexpected(password.error());
    // A missing password is handed on as an empty text and not refused at this point.
    auto ss = shadowsocks_protocol(*cipher, password->value_or(""), plugin, opts);
    if (!ss) return std::unexpected(ss.error());
    return KindValue{std::move(*ss), {}};
}

Kind yaml_http(const json::Value& item) {
    auto user = json_secret(item, "username");
    if (!user) return std::unexpected(user.error());
    auto pass = json_secret(item, "password");
    if (!pass) return std::unexpected(pass.error());
    auto tls = yaml_tls(item, false);
    if (!tls) return std::unexpected(tls.error());
    return KindValue{p::Http{std::move(*user), std::move(*pass), *tls}, {}};
}

Kind yaml_socks5(const json::Value& item) {
    // The Socks5 value is built without a TLS setting, so an item that asks for TLS is refused
    // instead of being imported as a plain connection.
    if (json_bool(item, "tls")) return std::unexpected(unsupported("socks5 qua TLS"));
    auto user = json_secret(item, "username");
    if (!user) return std::unexpected(user.error());
    auto pass = json_secret(item, "password");
    if (!pass) return std::unexpected(pass.error());
    return KindValue{p::Socks5{std::move(*user), std::move(*pass)}, {}};
}

Kind yaml_vmess(const json::Value& item) {
    auto uuid = yaml_uuid(item);
    if (!uuid) return std::unexpected(uuid.error());
    auto aid = json_u32(item, "alterId", "alterId quá lớn");
    if (!aid) return std::unexpected(aid.error());
    auto security = vmess_security(json_text(item, "cipher"));
    if (!security) return std::unexpected(security.error());
    auto transport = yaml_transport(item);
    if (!transport) return std::unexpected(transport.error());
    auto tls = yaml_tls(item, false);
    if (!tls) return std::unexpected(tls.error());
    return KindValue{p::Vmess{*uuid, aid->value_or(0), *security, *transport, *tls}, {}};
}

Kind yaml_vless(const json::Value& item) {
    // An absent `encryption` passes, as does "none" in any letter case. Another value is refused,
    // because the Vless value built below does not carry it.
    if (auto enc = json_text(item, "encryption"); enc && !iequals(*enc, "none"))
        return std::unexpected(unsupported("VLESS encryption"));
    auto uuid = yaml_uuid(item);
    if (!uuid) return std::unexpected(uuid.error());
    auto flow = json_text(item, "flow");
    auto transport = yaml_transport(item);
    if (!transport) return std::unexpected(transport.error());
    auto tls = yaml_tls(item, false);
    if (!tls) return std::unexpected(tls.error());
    return KindValue{p::Vless{*uuid, flow, *transport, *tls}, {}};
}

Kind yaml_trojan(const json::Value& item) {
    auto password = json_secret(item, "password");
    if (!password) return std::unexpected(password.error());
    if (!*password) return std::unexpected(missing("password"));
    auto tls = yaml_tls(item, true);
    if (!tls) return std::unexpected(tls.error());
    // Forced TLS means yaml_tls gives a value here. When it equals a default Tls, the item set
    // nothing special and the optional is emptied, so plain items carry no TLS block.
    if (*tls && **tls == model::Tls{}) tls->reset();
    auto transport = yaml_transport(item);
    if (!transport) return std::unexpected(transport.error());
    return KindValue{p::Trojan{**password, *transport, *tls}, {}};
}

Kind yaml_hysteria2(const json::Value& item) {
    auto password = json_secret(item, "password");
    // `auth` is tried when `password` is absent, not when it is faulty: a refusal stays in place
    // and is returned next.
    if (password && !*password) password = json_secret(item, "auth");
    if (!password) return std::unexpected(password.error());
    if (!*password) return std::unexpected(missing("password"));
    auto obfs_password = json_secret(item, "obfs-password");
    if (!obfs_password) return std::unexpected(obfs_password.error());
    auto obfs = hysteria2_obfs(json_text(item, "obfs"), *obfs_password);
    if (!obfs) return std::unexpected(obfs.error());
    auto tls = yaml_tls(item, true);
    if (!tls) return std::unexpected(tls.error());
    std::optional<std::uint32_t> up, down;
    if (auto v = json_text(item, "up")) up = parse_bandwidth(*v);
    if (auto v = json_text(item, "down")) down = parse_bandwidth(*v);
    return KindValue{
        p::Hysteria2{**password, obfs->obfs, obfs->password, up, down, tls->value_or(model::Tls{})}, {}};
}

Kind yaml_tuic(const json::Value& item) {
    // A token without a uuid is taken as the v4 form and refused. With both present the item is
    // read by its uuid and the token is not used.
    if (json_text(item, "token") && !json_text(item, "uuid"))
        return std::unexpected(unsupported("TUIC v4 (token)"));
    auto password = json_secret(item, "password");
    if (!password) return std::unexpected(password.error());
    if (!*password) return std::unexpected(missing("password"));
    auto tls = yaml_tls(item, true);
    if (!tls) return std::unexpected(tls.error());
    auto uuid = yaml_uuid(item);
    if (!uuid) return std::unexpected(uuid.error());
    auto cc = congestion_control(json_text(item, "congestion-controller"));
    if (!cc) return std::unexpected(cc.error());
    auto relay = udp_relay_mode(json_text(item, "udp-relay-mode"));
    if (!relay) return std::unexpected(relay.error());
    return KindValue{p::Tuic{*uuid, **password, *cc, *relay, tls->value_or(model::Tls{})}, {}};
}

// Supports two layouts: peer settings written on the item itself, or in a `peers` list, whose
// first entry is used and the rest left out. Private key, addresses and MTU come from the item in
// both; server, public key, pre-shared key and reserved bytes come from the peer.
Kind yaml_wireguard(const json::Value& item) {
    const json::Value* peer = &item;
    if (const json::Value* peers = json_get(item, "peers");
        peers && peers->is_array() && !peers->array.empty())
        peer = &peers->array.front();
    auto sp = yaml_server_port(*peer);
    if (!sp) return std::unexpected(sp.error());
    WireGuardFields f;
    if (auto ip = json_text(item, "ip")) f.local_address.push_back(*ip);
    if (auto ip6 = json_text(item, "ipv6")) f.local_address.push_back(*ip6);
    auto mtu = json_u32(item, "mtu", "MTU không hợp lệ");
    if (!mtu) return std::unexpected(mtu.error());
    f.mtu = *mtu;
    auto private_key = json_secret_text(item, "private-key");
    if (!private_key) return std::unexpected(private_key.error());
    f.private_key = std::move(*private_key);
    f.peer_public_key = json_text(*peer, "public-key");
    auto pre_shared_key = json_secret_text(*peer, "pre-shared-key");
    // The second spelling is tried when the first is absent; a refusal of the first is kept.
    if (pre_shared_key && !*pre_shared_key) pre_shared_key = json_secret_text(*peer, "preshared-key");
    if (!pre_shared_key) return std::unexpected(pre_shared_key.error());
    f.pre_shared_key = std::move(*pre_shared_key);
    auto reserved = yaml_reserved(*peer);
    if (!reserved) return std::unexpected(reserved.error());
    f.reserved = std::move(*reserved);
    auto wg = build_wireguard(f);
    if (!wg) return std::unexpected(wg.error());
    return KindValue{std::move(*wg), std::move(*sp)};
}

using Read = Kind(const json::Value& item);
// One row for each supported type, in lower case, since yaml_proxy lowers the type before the
// lookup. A new type needs its reader and a row here.
constexpr KindReader<Read> kKinds[] = {
    {"ss", yaml_ss},
    {"http", yaml_http},
    {"socks5", yaml_socks5},
    {"vmess", yaml_vmess},
    {"vless", yaml_vless},
    {"trojan", yaml_trojan},
    {"hysteria2", yaml_hysteria2},
    {"tuic", yaml_tuic},
    {"wireguard", yaml_wireguard},
};

// The 1-based line of each list item's dash, or nothing when the layout does not match the list.
struct ItemLines {
    // In document order, so the n-th item read pairs with the n-th entry.
    std::vector<std::uint64_t> starts;
    std::uint64_t proxies_line = 0;
};

std::size_t indent_bytes(std::string_view line) {
    return line.size() - trim_start(line).size();
}

ItemLines item_lines(std::string_view body) {
    ItemLines out;
    std::optional<std::size_t> item_indent;
    LineReader reader(body);
    for (std::size_t i = 0; auto next = reader.next(); ++i) {
        auto line = *next;
        if (out.proxies_line == 0) {
            auto t = trim_end(line);
            // Leading space is left in place, so an indented `proxies:` inside another mapping
            // does not match.
            if (t.size() >= 8 && t.starts_with("proxies:")) out.proxies_line = i + 1;
            continue;
        }
        auto rest = trim_start(line);
        if (trim_end(rest).empty() || rest.starts_with('#')) continue;
        auto indent = indent_bytes(line);
        // An unindented line without a dash is taken as the next top-level key and ends the list.
        // A dash at indent 0 goes on, since YAML allows a list at the level of its key.
        if (indent == 0 && !rest.starts_with('-')) break;
        if (!(rest == "-" || rest.starts_with("- "))) continue;
        if (!item_indent) item_indent = indent;
        if (*item_indent == indent) out.starts.push_back(i + 1);
    }
    return out;
}

}  // namespace

std::expected<KindValue, ImportLineError> yaml_kind(std::string_view type, const json::Value& item) {
    Read* read = find_reader(kKinds, type);
    if (!read)
        return std::unexpected(unsupported("", vouch(redact::Vouch::Word, cut_chars(type, cut::kWord))));
    return read(item);
}

OutboundResult yaml_proxy(const json::Value& item) {
    if (!item.is_object()) return other("mục proxy không phải object");
    auto type_text = json_text(item, "type");
    if (!type_text) return missing("type");
    auto type = ascii_lower(*type_text);
    // Tested before the server, because these entries need not have one and would be refused for
    // lacking it.
    if (type == "dns" || type == "pass" || type == "direct" || type == "reject") return Skip{};
    auto name = json_text(item, "name");
    // Every type needs a usable server of its own, WireGuard's included, before its type is looked at.
    auto sp = yaml_server_port(item);
    if (!sp) return sp.error();
    auto kind = yaml_kind(type, item);
    if (!kind) return kind.error();
    // Among the readers above, yaml_wireguard alone sets this; the peer's endpoint takes the place
    // of the server and port read from the item.
    if (kind->endpoint) sp = std::move(*kind->endpoint);
    return make_proxy(std::move(name), std::move(sp->server), sp->port, std::move(kind->protocol));
}

namespace {

// What reading the document came to: its items recorded, a fault of the document, or a count of items that
// does not match the dash lines found.
enum class Reading { Recorded, Failed, Unmatched };

// Reads the document, converting and recording each item as it comes, at its dash line when `by_dash`, else
// at `fallback`.
Reading read_items(std::string_view body, const ItemLines& found, bool by_dash, Recorder& rec) {
    // Lines are found as refusals need them, not held: a document of a million short lines has as many.
    LineFinder lines(body);
    std::uint64_t fallback = found.proxies_line == 0 ? 1 : found.proxies_line;
    std::size_t count = 0;
    // item: none for one of more values than a proxy can hold.
    auto record = [&](const json::Value* item) {
        // Items past the end of the dash list share the fallback line, which also keeps the index
        // in range.
        bool own_line = by_dash && count < found.starts.size();
        std::uint64_t line = own_line ? found.starts[count] : fallback;
        // Raised before `place` is set, so places count from 1: the third item, if it has no dash
        // line, gets 3.
        ++count;
        auto result = item ? yaml_proxy(*item) : OutboundResult(entry_too_large());
        // A Skip matches neither branch. It leaves no record but has been counted, so the items
        // after it keep their own dash lines.
        if (auto* proxy = std::get_if<model::Proxy>(&result)) {
            record_line(rec, line, "", std::move(*proxy));
        } else if (auto* err = std::get_if<ImportLineError>(&result)) {
            std::string_view source = lines.line(line);
            err->taken.keyed = true;
            // Items without a dash line of their own share one: their place in the list tells them apart.
            if (!own_line) err->place = count;
            record_line(rec, line, source, std::move(*err));
        }
    };
    auto doc =
        read_yaml(body, {}, [&](std::optional<json::Value>&& item) { record(item ? &*item : nullptr); });
    if (!doc) {
        rec = Recorder{};
        if (doc.error().message == kTooLarge) {
            record_line(rec, 1, nth_line(body, 1), too_large("YAML", YamlLimits{}.max_nodes));
        } else if (doc.error().message == kAliasesTooLarge) {
            record_line(rec, 1, nth_line(body, 1), aliases_too_large(YamlLimits{}.alias_bytes(body.size())));
        } else {
            auto line = doc.error().line == 0 ? 1 : doc.error().line;
            record_line(rec, line, nth_line(body, line), other("YAML không hợp lệ"));
        }
        return Reading::Failed;
    }
    const json::Value* proxies = doc->is_object() ? doc->find("proxies") : nullptr;
    if (proxies && !proxies->is_null() && !proxies->is_array()) {
        rec = Recorder{};
        record_line(rec, 1, nth_line(body, 1), other("`proxies` không phải danh sách"));
        return Reading::Failed;
    }
    // A list that came whole: by an alias, a merge, or with an anchor of its own.
    if (proxies && proxies->is_array())
        for (const auto& item : proxies->array) record(&item);
    // A mismatch is reported on the by-dash pass alone. Without it the items already share the
    // fallback line, so the second pass cannot ask for a third.
    return by_dash && count != found.starts.size() ? Reading::Unmatched : Reading::Recorded;
}

}  // namespace

// The items are recorded as they are read, into a recorder of their own that stands for the outcome once the
// whole document has been read: a fault anywhere in it is the only record made. The YAML form is the first a
// text is read as that records anything, so `rec` holds nothing yet.
void parse_yaml(std::string_view body, Recorder& rec) {
    auto found = item_lines(body);
    Recorder read;
    // Items that do not match the dash lines (a flow list, aliases, an unusual layout) all take the line of
    // "proxies": read again, knowing it.
    if (read_items(body, found, true, read) == Reading::Unmatched) {
        read = Recorder{};
        // The result is not needed: by now the recorder holds either the items or the fault.
        read_items(body, found, false, read);
    }
    rec = std::move(read);
}

}  // namespace kavrel::import
