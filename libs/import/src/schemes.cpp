/*
 * Turns the text after a share link's scheme into a model::Proxy. parse_link finds the scheme in
 * kLinkSchemes and calls the reader listed there; link_port_form answers from the same table, so a
 * scheme and its port form are kept in one place. A reader splits the text with split_link or
 * decodes a Base64 body, then checks the fields with shared helpers and builds the proxy. A failed
 * check returns its ImportLineError at once, so the order of checks in a reader decides which
 * error a link with several faults gives. The readers share no mutable state.
 */
#include <algorithm>

#include "kavrel/import/fields.hpp"
#include "kavrel/import/link.hpp"
#include "kavrel/import/plain.hpp"
#include "kavrel/import/text.hpp"
#include "kavrel/json/parse.hpp"

namespace kavrel::import {
namespace {

namespace p = model::protocol;
using Result = std::expected<model::Proxy, ImportLineError>;

constexpr std::string_view kPin = "pinSHA256 (ghim chứng chỉ)";

// An empty field becomes nullopt, so "bob:" gives the user "bob" and no password rather than an
// empty one.
std::optional<std::string> non_empty(std::string s) {
    if (s.empty()) return std::nullopt;
    return s;
}

// "user:password" written whole in Base64, as some writers give a SOCKS link's user info.
std::optional<std::string> base64_credentials(std::string_view info) {
    auto bytes = decode_base64(info);
    // Decoded text counts as credentials only if it is UTF-8 and holds a ":"; "dXNlcjpwYXNz" gives
    // "user:pass". On nullopt the caller takes the text for a plain user name, so a name that
    // happens to decode is not lost.
    if (!bytes || !valid_utf8(*bytes) || bytes->find(':') == std::string::npos) return std::nullopt;
    return std::move(*bytes);
}

// Reads the three schemes that share one layout. Anything but "http" and "https" is taken for
// SOCKS, so a new wrapper must pass its scheme exactly.
Result http_socks_link(std::string_view scheme, std::string_view rest) {
    bool socks = scheme != "http" && scheme != "https";
    bool https = scheme == "https";
    PlainKind kind = socks ? PlainKind::Socks5 : PlainKind::Http;
    auto parts = split_link(rest, false);
    if (!parts) {
        // A link that split_link refuses may still be a plain line such as "host:8080:bob:pw/".
        // The slashes at its end go first, or they would be read as part of the last field, here
        // the password.
        auto trimmed = rest;
        while (trimmed.ends_with('/')) trimmed.remove_suffix(1);
        // The authority as one plain text: words after a link are a note, never its fields.
        auto plain = parse_plain_once(trimmed);
        if (plain) return plain_link_proxy(kind, https, *plain);
        // The error of the link reading is returned; that of the plain attempt is dropped.
        return std::unexpected(parts.error());
    }
    std::optional<std::string> user, pass;
    if (parts->user_info) {
        std::string_view info = *parts->user_info;
        // The colon is looked for before percent-decoding, so an encoded one stays inside its
        // field: "a%3Ab:c" gives user "a:b" and password "c".
        auto colon = info.find(':');
        std::optional<std::string> creds;
        // Only SOCKS user info without a raw ":" is tried as Base64. It is percent-decoded first
        // because "=" padding may be written as "%3D".
        if (colon == std::string_view::npos && socks) creds = base64_credentials(percent_decode(info));
        if (creds) {
            // The colon is certain to be found, as base64_credentials returns only text that holds
            // one. The first one splits: "u:a:b" gives "u" and "a:b".
            auto split = creds->find(':');
            user = non_empty(creds->substr(0, split));
            pass = non_empty(creds->substr(split + 1));
        } else if (colon == std::string_view::npos) {
            user = non_empty(percent_decode(info));
        } else {
            user = non_empty(percent_decode(info.substr(0, colon)));
            pass = non_empty(percent_decode(info.substr(colon + 1)));
        }
    }
    auto name = name_from_fragment(*parts);
    if (socks) return make_proxy(name, parts->host, parts->port, model::protocol::Socks5{user, pass});
    // Stays empty for "http", whose query is not read for TLS options.
    std::optional<model::Tls> tls;
    if (https) tls = tls_from_query(parts->query);
    return make_proxy(name, parts->host, parts->port, model::protocol::Http{user, pass, tls});
}

// The body before the first "?" that stands before the "#", and the decoded fragment.
struct Body {
    // A view into the caller's text, valid only as long as that text; the fragment is a decoded
    // copy.
    std::string_view body;
    std::optional<std::string> fragment;
};
Body body_and_fragment(std::string_view rest) {
    Body out{rest, std::nullopt};
    // The fragment is cut off before the "?" is looked for, so a "?" in the name is kept:
    // "abc?x=1#n?m" gives the body "abc" and the fragment "n?m".
    if (auto hash = rest.find('#'); hash != std::string_view::npos) {
        out.fragment = percent_decode(rest.substr(hash + 1));
        out.body = rest.substr(0, hash);
    }
    if (auto q = out.body.find('?'); q != std::string_view::npos) out.body = out.body.substr(0, q);
    return out;
}

// Trimming follows the decoding, so "#%20" counts as no name, just like a missing fragment.
std::optional<std::string> fragment_name(const std::optional<std::string>& fragment) {
    if (!fragment) return std::nullopt;
    auto t = trim(*fragment);
    if (t.empty()) return std::nullopt;
    return std::string(t);
}

// Both fields are empty when the query has no "plugin"; options are stored only together with a
// name.
struct Plugin {
    std::optional<std::string> name;
    std::optional<std::string> opts;
};

// "plugin=name;options" of a Shadowsocks link, both forms. Keys that ask for a V2Ray transport, TLS around
// the stream or a shadow-tls wrapper (whose real server and port live inside its payload) are refused: the
// engine carries none of them for Shadowsocks, and a proxy imported without them cannot connect.
std::expected<Plugin, ImportLineError> ss_query(const QueryPairs& q) {
    if (query_value(q, {"shadow-tls"})) return std::unexpected(unsupported("shadow-tls"));
    // "tcp", "raw" and "none", in any letter case, ask for no extra transport and pass; a word
    // such as "ws" is refused.
    if (auto net = query_value(q, {"type", "net", "network"})) {
        auto word = ascii_lower(*net);
        if (word != "tcp" && word != "raw" && word != "none")
            return std::unexpected(
                unsupported("type=", vouch(redact::Vouch::Word, cut_chars(word, cut::kWord))));
    }
    if (auto security = query_value(q, {"security"}); security && !iequals(*security, "none"))
        return std::unexpected(unsupported(
            "security=", vouch(redact::Vouch::Word, cut_chars(ascii_lower(*security), cut::kWord))));
    Plugin out;
    if (auto value = query_value(q, {"plugin"})) {
        std::string_view v = *value;
        // Only the first ";" splits: "x;a=1;b=2" gives the name "x" and the options "a=1;b=2".
        // Without a ";" substr takes the whole value as the name, and "x;" leaves the options
        // unset.
        auto semi = v.find(';');
        auto name = ss_plugin_name(v.substr(0, semi));
        if (!name) return std::unexpected(name.error());
        out.name = *name;
        if (semi != std::string_view::npos && semi + 1 < v.size()) out.opts = std::string(v.substr(semi + 1));
    }
    return out;
}

Result shadowsocks(std::string_view rest) {
    // An "@" before the "#" selects the form with a readable host; otherwise the whole body is
    // Base64. Searching only up to the "#" keeps an "@" in the proxy's name from deciding this.
    auto hash = rest.find('#');
    if (rest.substr(0, hash).find('@') != std::string_view::npos) {
        auto parts = split_link(rest, false);
        if (!parts) return std::unexpected(parts.error());
        if (!parts->user_info) return std::unexpected(missing("method:mật khẩu"));
        std::string creds = percent_decode(*parts->user_info);
        // User info is either "method:password" as it stands or Base64 of it. The Base64 alphabet
        // has no ":", so finding one after percent-decoding settles which.
        if (creds.find(':') == std::string::npos) {
            auto bytes = decode_base64(creds);
            if (!bytes) return std::unexpected(bytes.error());
            if (!valid_utf8(*bytes)) return std::unexpected(bad_base64());
            if (bytes->find(':') == std::string::npos) return std::unexpected(missing("method:mật khẩu"));
            creds = std::move(*bytes);
        }
        // Cannot fail: text without a ":" was replaced above by decoded text that has one. Later
        // colons stay in the password.
        auto colon = creds.find(':');
        auto plugin = ss_query(parts->query);
        if (!plugin) return std::unexpected(plugin.error());
        auto proto = shadowsocks_protocol(std::string_view(creds).substr(0, colon), creds.substr(colon + 1),
                                          plugin->name, plugin->opts);
        if (!proto) return std::unexpected(proto.error());
        return make_proxy(name_from_fragment(*parts), parts->host, parts->port, std::move(*proto));
    }
    auto [body, fragment] = body_and_fragment(rest);
    while (body.ends_with('/')) body.remove_suffix(1);
    auto bytes = decode_base64(body);
    if (!bytes) return std::unexpected(bytes.error());
    if (!valid_utf8(*bytes)) return std::unexpected(bad_base64());
    // creds and hp are views into this buffer, so bytes must stay unchanged until the proxy is
    // built.
    std::string_view decoded = *bytes;
    // The last "@" splits, because a password may hold one: "m:p@x@h:443" gives the credentials
    // "m:p@x" and the address "h:443".
    auto at = decoded.rfind('@');
    if (at == std::string_view::npos) return std::unexpected(other("ss: thiếu '@' sau khi giải mã"));
    auto creds = decoded.substr(0, at);
    auto colon = creds.find(':');
    if (colon == std::string_view::npos) return std::unexpected(missing("method:mật khẩu"));
    // Blanks or a line break at the end of the decoded text would otherwise be read as part of the
    // port.
    auto hp = split_host_port(trim(decoded.substr(at + 1)));
    if (!hp) return std::unexpected(missing("cổng"));
    // The query after the Base64 body is read as in the other form: a plugin there is the proxy's own.
    auto plugin = ss_query(link_tail(rest).query);
    if (!plugin) return std::unexpected(plugin.error());
    auto proto = shadowsocks_protocol(creds.substr(0, colon), std::string(creds.substr(colon + 1)),
                                      plugin->name, plugin->opts);
    if (!proto) return std::unexpected(proto.error());
    auto server = parse_server(hp->host);
    if (!server) return std::unexpected(server.error());
    auto port = parse_port(hp->port);
    if (!port) return std::unexpected(port.error());
    return make_proxy(fragment, *server, *port, std::move(*proto));
}

// The body is Base64 of a JSON object that holds the fields, the server and port among them; the
// fragment serves only as a spare name.
Result vmess(std::string_view rest) {
    auto [body, fragment] = body_and_fragment(rest);
    auto bytes = decode_base64(body);
    if (!bytes) return std::unexpected(bytes.error());
    json::ParseOptions options;
    // The fields wanted stand at the top level of the object, so a modest nesting limit costs no
    // valid link.
    options.max_depth = 32;
    auto doc = json::parse(*bytes, options);
    if (!doc || !doc->is_object())
        return std::unexpected(other("vmess: nội dung không phải JSON kiểu v2rayN"));
    // A reference into doc, which must outlive the reads below.
    const json::Value& o = *doc;
    auto add = json_text(o, "add");
    if (!add) return std::unexpected(missing("máy chủ (add)"));
    auto server = parse_server(*add);
    if (!server) return std::unexpected(server.error());
    auto port = json_port(o, "port");
    if (!port) return std::unexpected(port.error());
    auto id = json_text(o, "id");
    if (!id) return std::unexpected(missing("UUID (id)"));
    auto uuid = parse_uuid(*id);
    if (!uuid) return std::unexpected(uuid.error());
    auto aid = json_u32(o, "aid", "aid quá lớn");
    if (!aid) return std::unexpected(aid.error());
    auto security = vmess_security(json_text(o, "scy"));
    if (!security) return std::unexpected(security.error());
    TransportInput in{json_text(o, "net"), json_text(o, "path"), json_text(o, "host"),
                      json_text(o, "serviceName"), std::nullopt};
    // "type" is taken as a header type only for TCP, which is also assumed when "net" is absent.
    // For other networks header_type stays unset whatever "type" holds.
    if (!in.network || iequals(*in.network, "tcp")) in.header_type = json_text(o, "type");
    auto transport = make_transport(in);
    if (!transport) return std::unexpected(transport.error());
    std::optional<model::Tls> tls;
    auto tls_word = json_text(o, "tls");
    auto word = tls_word ? ascii_lower(*tls_word) : std::string();
    // "tls" or "true" turns TLS on; an absent field, "none" or "false" leaves it off. Other words,
    // such as "reality", are refused rather than imported without what they ask for.
    if (word == "tls" || word == "true") {
        model::Tls t;
        t.server_name = json_text(o, "sni");
        // One true value among the three spellings is enough.
        t.insecure =
            json_bool(o, "allowInsecure") || json_bool(o, "insecure") || json_bool(o, "skip-cert-verify");
        t.alpn = json_list(o, "alpn");
        t.fingerprint = fingerprint_value(json_text(o, "fp"));
        tls = std::move(t);
    } else if (tls_word && word != "none" && word != "false") {
        return std::unexpected(
            unsupported("vmess tls=", vouch(redact::Vouch::Word, cut_chars(word, cut::kWord))));
    }
    // "ps" wins over the fragment, which counts only when "ps" gives no name.
    auto name = json_text(o, "ps");
    if (!name) name = fragment_name(fragment);
    return make_proxy(name, *server, *port, p::Vmess{*uuid, aid->value_or(0), *security, *transport, tls});
}

Result vless(std::string_view rest) {
    auto parts = split_link(rest, false);
    if (!parts) return std::unexpected(parts.error());
    if (!parts->user_info) return std::unexpected(missing("UUID"));
    auto uuid = parse_uuid(percent_decode(*parts->user_info));
    if (!uuid) return std::unexpected(uuid.error());
    // The record built below has no place for an encryption, so a value other than "none" is
    // refused instead of being dropped silently.
    if (auto enc = query_value(parts->query, {"encryption"}); enc && !iequals(*enc, "none"))
        return std::unexpected(unsupported("VLESS encryption"));
    auto flow = query_value(parts->query, {"flow"});
    auto transport = transport_from_query(parts->query);
    if (!transport) return std::unexpected(transport.error());
    auto tls = security_from_query(parts->query, "none");
    if (!tls) return std::unexpected(tls.error());
    return make_proxy(name_from_fragment(*parts), parts->host, parts->port,
                      p::Vless{*uuid, flow, *transport, *tls});
}

Result trojan(std::string_view rest) {
    auto parts = split_link(rest, false);
    if (!parts) return std::unexpected(parts.error());
    // Missing user info becomes an empty text, so one check covers both a missing and an empty
    // password.
    auto password = percent_decode(parts->user_info.value_or(""));
    if (password.empty()) return std::unexpected(missing("mật khẩu"));
    auto tls = security_from_query(parts->query, "tls");
    if (!tls) return std::unexpected(tls.error());
    // The result has two levels: the outer one holds the error, the inner one tells whether TLS is
    // on. This refusal must come before the reset below, after which an empty inner value no
    // longer means that TLS is off.
    if (!*tls) return std::unexpected(unsupported("trojan không TLS"));
    // TLS with nothing but defaults is stored as nullopt, so in a Trojan record an empty tls means
    // default TLS.
    if (**tls == model::Tls{}) tls->reset();
    auto transport = transport_from_query(parts->query);
    if (!transport) return std::unexpected(transport.error());
    return make_proxy(name_from_fragment(*parts), parts->host, parts->port,
                      p::Trojan{std::move(password), *transport, *tls});
}

// Writers that form-encode the query give a bandwidth as "100+mbps": there, and only there, "+" is a blank.
// Elsewhere it stays, being part of a password, a path or a name.
std::optional<std::uint32_t> link_bandwidth(std::optional<std::string> value) {
    if (!value) return std::nullopt;
    // The value is a copy, so the query keeps its "+": "100+mbps" is parsed as "100 mbps".
    std::ranges::replace(*value, '+', ' ');
    return parse_bandwidth(*value);
}

Result hysteria2(std::string_view rest) {
    // The only reader that passes true here, in step with PortForm::List on its two entries in
    // kLinkSchemes; change both together.
    auto parts = split_link(rest, true);
    if (!parts) return std::unexpected(parts.error());
    auto password = percent_decode(parts->user_info.value_or(""));
    if (password.empty()) return std::unexpected(missing("mật khẩu (auth)"));
    const auto& q = parts->query;
    auto obfs = hysteria2_obfs(query_value(q, {"obfs"}),
                               query_value(q, {"obfs-password", "obfs_password", "obfsParam"}));
    if (!obfs) return std::unexpected(obfs.error());
    // A pinned certificate cannot be carried (the record has no place for it, and the engine pins public
    // keys, not certificates): imported without it, an "insecure" link would accept any certificate.
    if (query_value(q, {"pinSHA256"})) return std::unexpected(unsupported(kPin));
    auto tls = tls_from_query(q);
    // Hysteria2 runs over QUIC, and its record is stored without a fingerprint even if the query
    // names one.
    tls.fingerprint.reset();
    // link_bandwidth has no error to return, so a rate cannot cause the link to be refused.
    auto up = link_bandwidth(query_value(q, {"up", "upmbps"}));
    auto down = link_bandwidth(query_value(q, {"down", "downmbps"}));
    return make_proxy(
        name_from_fragment(*parts), parts->host, parts->port,
        p::Hysteria2{std::move(password), obfs->obfs, obfs->password, up, down, std::move(tls)});
}

Result tuic(std::string_view rest) {
    auto parts = split_link(rest, false);
    if (!parts) return std::unexpected(parts.error());
    if (!parts->user_info) return std::unexpected(missing("UUID"));
    std::string_view info = *parts->user_info;
    // Split before decoding, so a "%3A" stays in its field. UUID and password are both required,
    // and a missing ":" is reported as a missing password.
    auto colon = info.find(':');
    if (colon == std::string_view::npos) return std::unexpected(missing("mật khẩu"));
    auto uuid = parse_uuid(percent_decode(info.substr(0, colon)));
    if (!uuid) return std::unexpected(uuid.error());
    auto password = percent_decode(info.substr(colon + 1));
    if (password.empty()) return std::unexpected(missing("mật khẩu"));
    const auto& q = parts->query;
    auto tls = tls_from_query(q);
    tls.fingerprint.reset();
    auto cc = congestion_control(query_value(q, {"congestion_control", "congestion-control", "cc"}));
    if (!cc) return std::unexpected(cc.error());
    auto relay = udp_relay_mode(query_value(q, {"udp_relay_mode", "udp-relay-mode"}));
    if (!relay) return std::unexpected(relay.error());
    return make_proxy(name_from_fragment(*parts), parts->host, parts->port,
                      p::Tuic{*uuid, std::move(password), *cc, *relay, std::move(tls)});
}

// The table holds functions of one argument; this wrapper and the next two fix the scheme. The
// SOCKS names all arrive as "socks5".
Result http_link(std::string_view rest) {
    return http_socks_link("http", rest);
}
Result https_link(std::string_view rest) {
    return http_socks_link("https", rest);
}
Result socks_link(std::string_view rest) {
    return http_socks_link("socks5", rest);
}

// Every scheme of a share link that the import reads, with its reader.
struct LinkScheme {
    std::string_view name;
    Result (*read)(std::string_view rest);
    // Single unless an entry says otherwise.
    PortForm port = PortForm::Single;
};
// Names are compared exactly, so a scheme must arrive in lower case: "SS" matches nothing.
constexpr LinkScheme kLinkSchemes[] = {
    {"ss", shadowsocks},
    {"vmess", vmess},
    {"vless", vless},
    {"trojan", trojan},
    {"hysteria2", hysteria2, PortForm::List},
    {"hy2", hysteria2, PortForm::List},
    {"tuic", tuic},
    {"http", http_link},
    {"https", https_link},
    {"socks", socks_link},
    {"socks5", socks_link},
    {"socks5h", socks_link},
};

}  // namespace

PortForm link_port_form(std::string_view scheme) {
    for (const auto& s : kLinkSchemes)
        if (s.name == scheme) return s.port;
    // An unknown scheme is no error here; parse_link is where it is refused.
    return PortForm::Single;
}

std::expected<model::Proxy, ImportLineError> parse_link(std::string_view scheme, std::string_view rest) {
    // The reader gets rest untouched and takes its first character as the start of the authority
    // or the Base64 body, so no "://" may be left in it.
    for (const auto& s : kLinkSchemes)
        if (s.name == scheme) return s.read(rest);
    return std::unexpected(unsupported("", vouch(redact::Vouch::Word, cut_chars(scheme, cut::kWord))));
}

}  // namespace kavrel::import
