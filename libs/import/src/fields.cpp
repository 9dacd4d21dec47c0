/*
 * Checks and normalises the single values that importers read from link queries and from JSON or
 * YAML objects, and assembles transports, TLS settings and Shadowsocks records from them. In the
 * results, an empty optional means the value was not given, while an ImportLineError inside
 * std::expected means it was given but refused. Input quoted in a refusal is first cut by
 * cut_chars() and then passed through vouch(), which may mask it. The query readers fetch text and
 * hand it to the shared checks, and the JSON readers first sort by value type and then use the
 * same text parsers. The functions keep no state between calls.
 */
#include "kavrel/import/fields.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>

#include <fmt/format.h>

#include "kavrel/import/text.hpp"
#include "kavrel/model/keys.hpp"

namespace kavrel::import {

// One leading "+" is allowed, so "+5" gives 5, while "+" alone and "++5" give nothing. A number
// past 64 bits makes from_chars report an error and also gives nothing, so it does not wrap round.
std::optional<std::uint64_t> parse_decimal(std::string_view text) {
    if (text.size() > 1 && text.front() == '+') text.remove_prefix(1);
    if (!ascii_digits(text)) return std::nullopt;
    std::uint64_t n = 0;
    auto r = std::from_chars(text.data(), text.data() + text.size(), n);
    if (r.ec != std::errc() || r.ptr != text.data() + text.size()) return std::nullopt;
    return n;
}

// Accepts one to five digits after trimming, leading zeros included: "00080" gives 80. "0" and
// "65536" pass the length test but fail the range test and end in the same refusal as other bad
// text.
std::expected<std::uint16_t, ImportLineError> parse_port(std::string_view text) {
    auto t = trim(text);
    if (t.size() >= 1 && t.size() <= 5 && ascii_digits(t)) {
        unsigned v = 0;  // five digits at most: no overflow
        for (char c : t) v = v * 10 + static_cast<unsigned>(c - '0');
        if (v >= 1 && v <= 65535) return static_cast<std::uint16_t>(v);
    }
    return std::unexpected(bad_port(vouch(redact::Vouch::Text, cut_chars(t, cut::kPort))));
}

// Takes the first port of a list or range: "443,8443-9000" gives 443. With no separator the whole
// text is the head. A refusal quotes the whole trimmed text, not just the head, so the reader sees
// what was written.
std::expected<std::uint16_t, ImportLineError> first_port(std::string_view text) {
    auto end = text.find_first_of(",-:/");
    auto head = text.substr(0, end);
    auto port = parse_port(trim(head));
    if (!port)
        return std::unexpected(bad_port(vouch(redact::Vouch::Text, cut_chars(trim(text), cut::kPort))));
    return port;
}

// Checks run from the method to the password, because the rules for the password depend on the
// method: only "none" may have an empty one. The record stores the trimmed, lower-case method
// name, while a refusal quotes it in the case it was written.
std::expected<model::protocol::Shadowsocks, ImportLineError> shadowsocks_protocol(
    std::string_view method, std::string password, std::optional<std::string> plugin,
    std::optional<std::string> plugin_opts) {
    static constexpr std::array<std::string_view, 18> methods = {
        "none",
        "rc4-md5",
        "xchacha20",
        "aes-128-gcm",
        "aes-192-gcm",
        "aes-256-gcm",
        "aes-128-ctr",
        "aes-192-ctr",
        "aes-256-ctr",
        "aes-128-cfb",
        "aes-192-cfb",
        "aes-256-cfb",
        "chacha20-ietf",
        "chacha20-ietf-poly1305",
        "2022-blake3-aes-128-gcm",
        "2022-blake3-aes-256-gcm",
        "xchacha20-ietf-poly1305",
        "2022-blake3-chacha20-poly1305",
    };
    auto t = trim(method);
    auto m = ascii_lower(t);
    bool known = false;
    for (auto w : methods) known = known || w == m;
    if (!known) return std::unexpected(bad_ss_method(vouch(redact::Vouch::Word, cut_chars(t, cut::kMethod))));
    if (password.empty() && m != "none") return std::unexpected(missing("mật khẩu"));
    // The key size is dereferenced without a test, so this relies on the key check failing only
    // for methods that have a fixed key size.
    if (!model::is_shadowsocks_key(m, password))
        return std::unexpected(
            other(model::KeyFault{model::KeyField::ShadowsocksKey, *model::shadowsocks_key_size(m)}));
    return model::protocol::Shadowsocks{m, std::move(password), std::move(plugin), std::move(plugin_opts)};
}

// Folds three spellings of one plugin into "obfs-local", so later code has a single name to
// compare. Anything but these and "v2ray-plugin" is refused.
std::expected<std::string, ImportLineError> ss_plugin_name(std::string_view name) {
    auto n = ascii_lower(trim(name));
    if (n == "obfs" || n == "obfs-local" || n == "simple-obfs") return std::string("obfs-local");
    if (n == "v2ray-plugin") return n;
    return std::unexpected(unsupported("plugin ", vouch(redact::Vouch::Word, cut_chars(n, cut::kPlugin))));
}

// An absent or blank word becomes "auto"; an unknown one is refused and not replaced by a default.
std::expected<std::string, ImportLineError> vmess_security(const std::optional<std::string>& word) {
    auto w = word ? ascii_lower(trim(*word)) : std::string();
    if (w.empty()) return std::string("auto");
    for (std::string_view ok : {"auto", "none", "zero", "aes-128-gcm", "aes-128-ctr", "chacha20-poly1305"})
        if (w == ok) return w;
    return std::unexpected(
        other("kiểu mã hoá VMess không hỗ trợ: ", vouch(redact::Vouch::Word, cut_chars(w, cut::kPlugin))));
}

// Three outcomes: an error for what cannot be carried, an empty optional for plain TCP, or a
// transport. An absent network counts as TCP, but one that is given and blank matches no name and
// is refused.
std::expected<std::optional<model::Transport>, ImportLineError> make_transport(const TransportInput& in) {
    namespace t = model::transport;
    std::string net = in.network ? ascii_lower(trim(*in.network)) : std::string();
    if (!in.network || net == "tcp" || net == "raw" || net == "none") {
        // HTTP header disguise over TCP has no transport to hold it, so it is refused; returning
        // plain TCP would drop the setting unnoticed.
        if (in.header_type && iequals(*in.header_type, "http"))
            return std::unexpected(unsupported("tcp + header http"));
        return std::nullopt;
    }
    if (net == "ws" || net == "websocket") return model::Transport{t::Ws{in.path, in.host}};
    if (net == "grpc" || net == "gun")
        return model::Transport{t::Grpc{in.service_name ? in.service_name : in.path}};
    if (net == "http" || net == "h2")
        return model::Transport{
            t::Http{in.path, in.host ? split_list(*in.host) : std::vector<std::string>{}}};
    if (net == "httpupgrade") return model::Transport{t::HttpUpgrade{in.path, in.host}};
    return std::unexpected(unsupported("transport ", vouch(redact::Vouch::Word, cut_chars(net, cut::kWord))));
}

namespace {

// Early data given as its own "ed" key (with its header in "eh") goes into the WebSocket path as "?ed=N",
// the form the engine document is built from; the engine sends early data in the Sec-WebSocket-Protocol
// header only, so another header cannot be carried.
std::expected<void, ImportLineError> put_early_data(const QueryPairs& q, model::Transport& transport) {
    auto ed = query_value(q, {"ed"});
    if (!ed) return {};
    auto* ws = std::get_if<model::transport::Ws>(&transport);
    // Only HTTPUpgrade refuses the key, whatever its value, even "0". For gRPC and HTTP it is
    // ignored.
    if (!ws) {
        if (std::holds_alternative<model::transport::HttpUpgrade>(transport))
            return std::unexpected(
                unsupported("ed=", vouch(redact::Vouch::Word, cut_chars(*ed, cut::kWord))));
        return {};  // no early data outside WebSocket
    }
    auto size = ascii_digits(*ed) ? parse_decimal(*ed) : std::nullopt;  // no "+" here
    if (!size || *size > 0xFFFFFFFF)
        return std::unexpected(unsupported("ed=", vouch(redact::Vouch::Word, cut_chars(*ed, cut::kWord))));
    // Zero means no early data, so the path stays untouched and the header name is not even looked
    // at.
    if (*size == 0) return {};
    if (auto eh = query_value(q, {"eh"}); eh && !iequals(*eh, "Sec-WebSocket-Protocol"))
        return std::unexpected(unsupported("eh=", vouch(redact::Vouch::Word, cut_chars(*eh, cut::kWord))));
    std::string path = ws->path.value_or("/");
    auto mark = path.find('?');
    if (mark != std::string::npos) {
        std::string_view query = std::string_view(path).substr(mark + 1);
        // Walks the parameters after "?" one by one, so "ed=" counts only at the start of a
        // parameter and "speed=1" does not match. When no "&" is left, amp - start is a huge
        // count, which substr() cuts to the end of the text.
        for (std::size_t start = 0;;) {
            auto amp = query.find('&', start);
            if (query.substr(start, amp - start).starts_with("ed=")) return {};  // the path's own wins
            if (amp == std::string_view::npos) break;
            start = amp + 1;
        }
    }
    // A path without a query gets "?", one with a query gets "&". For size 2048, an absent path
    // becomes "/?ed=2048" and "/ws?x=1" becomes "/ws?x=1&ed=2048".
    path += (mark == std::string::npos ? "?ed=" : "&ed=") + std::to_string(*size);
    ws->path = std::move(path);
    return {};
}

}  // namespace

std::expected<std::optional<model::Transport>, ImportLineError> transport_from_query(const QueryPairs& q) {
    // A plugin or an obfuscation, as other writers name a transport: neither has a place in the record.
    if (auto plugin = query_value(q, {"plugin"}))
        return std::unexpected(unsupported(
            "plugin ", vouch(redact::Vouch::Word,
                             cut_chars(ascii_lower(plugin->substr(0, plugin->find(';'))), cut::kPlugin))));
    if (auto obfs = query_value(q, {"obfs"}); obfs && !iequals(*obfs, "none"))
        return std::unexpected(
            unsupported("obfs ", vouch(redact::Vouch::Word, cut_chars(ascii_lower(*obfs), cut::kWord))));
    // Filled by position, so the order must follow the fields of TransportInput. The five values
    // have the same type, and a swap would still compile.
    TransportInput in{
        query_value(q, {"type", "net", "network"}),
        query_value(q, {"path"}),
        query_value(q, {"host"}),
        query_value(q, {"serviceName", "service_name"}),
        query_value(q, {"headerType"}),
    };
    // "ws=1" with the path in "wspath": a WebSocket transport written the older way.
    if (!in.network) {
        if (auto ws = query_value(q, {"ws"}); ws && parse_bool(*ws)) {
            in.network = "ws";
            if (auto path = query_value(q, {"wspath"})) in.path = std::move(path);
        }
    }
    // Both an error and plain TCP return at the next line, so put_early_data() is given a real
    // transport and "ed" has no effect on TCP. It changes the transport in place, through the
    // reference.
    auto transport = make_transport(in);
    if (!transport || !*transport) return transport;
    if (auto early = put_early_data(q, **transport); !early) return std::unexpected(early.error());
    return transport;
}

// Each setting may come under several names, as writers spell them differently. An absent
// "insecure" stays false, so certificates are checked unless the link says otherwise.
model::Tls tls_from_query(const QueryPairs& q) {
    model::Tls tls;
    tls.server_name = query_value(q, {"sni", "peer", "servername"});
    auto insecure = query_value(q, {"allowInsecure", "insecure", "allow_insecure", "skip-cert-verify"});
    tls.insecure = insecure && parse_bool(*insecure);
    if (auto alpn = query_value(q, {"alpn"})) tls.alpn = split_list(*alpn);
    tls.fingerprint = fingerprint_value(query_value(q, {"fp", "fingerprint"}));
    return tls;
}

// default_word stands in when the link has no "security", so the caller decides what silence
// means. "xtls" is read as plain TLS. An empty optional is the answer for "none" only; an unknown
// word is refused, as reading it as no TLS would weaken the connection unnoticed.
std::expected<std::optional<model::Tls>, ImportLineError> security_from_query(const QueryPairs& q,
                                                                              std::string_view default_word) {
    auto word = ascii_lower(query_value(q, {"security"}).value_or(std::string(default_word)));
    if (word == "tls" || word == "xtls") return tls_from_query(q);
    if (word == "reality") {
        auto tls = tls_from_query(q);
        auto pbk = query_value(q, {"pbk", "publicKey", "public-key"});
        if (!pbk) return std::unexpected(missing("khoá công khai REALITY (pbk)"));
        auto reality = reality_keys(std::move(*pbk), query_value(q, {"sid", "shortId", "short-id"}));
        if (!reality) return std::unexpected(reality.error());
        tls.reality = std::move(*reality);
        return tls;
    }
    if (word == "none") return std::nullopt;
    return std::unexpected(unsupported("security=", vouch(redact::Vouch::Word, cut_chars(word, cut::kWord))));
}

// A short id may be absent, but one that is given must be valid. The errors name the faulty field
// and do not quote the key.
std::expected<model::Reality, ImportLineError> reality_keys(std::string public_key,
                                                            std::optional<std::string> short_id) {
    if (!model::is_reality_public_key(public_key))
        return std::unexpected(other(model::KeyFault{model::KeyField::RealityPublicKey}));
    if (short_id && !model::is_reality_short_id(*short_id))
        return std::unexpected(other(model::KeyFault{model::KeyField::RealityShortId}));
    return model::Reality{std::move(public_key), std::move(short_id)};
}

// A password without an obfs word implies "salamander". "none" wins over a password, which is then
// dropped, and "salamander" without a password is refused.
std::expected<Obfs, ImportLineError> hysteria2_obfs(const std::optional<std::string>& obfs,
                                                    const std::optional<std::string>& password) {
    if (!obfs) {
        if (!password) return Obfs{};
        return Obfs{"salamander", password};
    }
    auto w = ascii_lower(*obfs);
    if (w == "none") return Obfs{};
    if (w == "salamander") {
        if (!password) return std::unexpected(missing("obfs-password"));
        return Obfs{"salamander", password};
    }
    return std::unexpected(unsupported("obfs ", vouch(redact::Vouch::Word, cut_chars(w, cut::kWord))));
}

// Gives whole megabits per second, or nothing for text that is malformed, rounds to zero or does
// not fit 32 bits. "1.5 Gbps" gives 1500. "500k" is 0.5 and rounds up to 1, while "400k" rounds to
// 0 and gives nothing.
std::optional<std::uint32_t> parse_bandwidth(std::string_view text) {
    auto t = ascii_lower(trim(text));
    std::size_t n = 0;
    while (n < t.size() && ((t[n] >= '0' && t[n] <= '9') || t[n] == '.')) ++n;
    std::string_view num(t.data(), n);
    // The scan above takes digits and dots only, so a sign leaves the number empty and "1e5"
    // leaves "e5" as an unknown unit. Both give nothing.
    if (num.empty() || num == "." || std::count(num.begin(), num.end(), '.') > 1) return std::nullopt;
    double value = 0;
    std::string digits(num);
    // Pads a bare dot so that from_chars sees digits on both sides: ".5" becomes "0.5" and "5."
    // becomes "5.0".
    if (digits.front() == '.') digits.insert(digits.begin(), '0');
    if (digits.back() == '.') digits.push_back('0');
    auto r = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (r.ec != std::errc() || r.ptr != digits.data() + digits.size()) return std::nullopt;
    auto unit = std::string(trim(std::string_view(t).substr(n)));
    double product;
    if (unit.empty() || unit == "m" || unit == "mbps" || unit == "mb/s" || unit == "mbit" || unit == "mbit/s")
        product = value;
    else if (unit == "g" || unit == "gbps" || unit == "gb/s" || unit == "gbit" || unit == "gbit/s")
        product = value * 1000;
    else if (unit == "k" || unit == "kbps" || unit == "kb/s" || unit == "kbit" || unit == "kbit/s")
        product = value / 1000;
    else
        return std::nullopt;
    // Tested before the conversion below, because casting a double outside the target's range to
    // an integer is undefined behaviour.
    if (!std::isfinite(product) || product < 0 || product > 4294967295.0) return std::nullopt;
    double rounded = std::round(product);
    if (rounded == 0 || rounded > 4294967295.0) return std::nullopt;
    return static_cast<std::uint32_t>(rounded);
}

// Hyphens become underscores before the comparison, so "New-Reno" is stored as "new_reno". The
// refusal quotes this changed form, not the one that was written.
std::expected<std::optional<std::string>, ImportLineError> congestion_control(
    const std::optional<std::string>& w) {
    if (!w) return std::nullopt;
    auto v = ascii_lower(*w);
    for (char& c : v)
        if (c == '-') c = '_';
    if (v == "bbr" || v == "cubic" || v == "new_reno") return v;
    return std::unexpected(
        unsupported("congestion_control ", vouch(redact::Vouch::Word, cut_chars(v, cut::kWord))));
}

std::expected<std::optional<std::string>, ImportLineError> udp_relay_mode(
    const std::optional<std::string>& w) {
    if (!w) return std::nullopt;
    auto v = ascii_lower(*w);
    if (v == "native" || v == "quic") return v;
    return std::unexpected(
        unsupported("udp_relay_mode ", vouch(redact::Vouch::Word, cut_chars(v, cut::kWord))));
}

// Every other word, the empty one included, is false; there is no error for an unknown word.
bool parse_bool(std::string_view text) {
    auto t = ascii_lower(trim(text));
    return t == "1" || t == "on" || t == "yes" || t == "true";
}

// Items are trimmed and blank ones dropped: "h2, ,http/1.1," gives "h2" and "http/1.1". Blank text
// gives an empty list.
std::vector<std::string> split_list(std::string_view text) {
    std::vector<std::string> out;
    std::size_t start = 0;
    while (true) {
        auto comma = text.find(',', start);
        auto item = trim(
            text.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start));
        if (!item.empty()) out.emplace_back(item);
        if (comma == std::string_view::npos) break;
        start = comma + 1;
    }
    return out;
}

// Checks only the shape, 8-4-4-4-12 hex digits, and not the meaning of any digit. The result is
// lower-case, so the same id in another case compares equal. The refusal carries nothing of the
// value.
std::expected<std::string, ImportLineError> parse_uuid(std::string_view text) {
    auto t = trim(text);
    if (t.size() != 36) return std::unexpected(bad_uuid());
    for (std::size_t i = 0; i < 36; ++i) {
        char c = t[i];
        bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
        if (dash ? c != '-' : !hex) return std::unexpected(bad_uuid());
    }
    return ascii_lower(t);
}

// "none" means that no fingerprint was asked for, so it becomes an absent value and is not stored
// as a name.
std::optional<std::string> fingerprint_value(std::optional<std::string> text) {
    if (text && iequals(*text, "none")) return std::nullopt;
    return text;
}

// The pointer leads into obj, so it is valid only while obj lives unchanged. A value that is no
// object is treated as one without the key.
const json::Value* json_get(const json::Value& obj, std::string_view key) {
    if (!obj.is_object()) return nullptr;
    return obj.find(key);
}

// Prefers the text the number was written with, so its spelling survives. Otherwise a float that
// would print like an integer gets ".0", as in "5.0". The "n" and "a" in the search set keep "inf"
// and "nan" from getting it.
std::string number_text(const json::Value& v) {
    if (!v.text.empty()) return v.text;
    switch (v.type) {
        case json::Type::Uint:
            return fmt::format("{}", v.uinteger);
        case json::Type::Int:
            return fmt::format("{}", v.integer);
        default: {
            auto s = fmt::format("{}", v.number);
            if (s.find_first_of(".eEna") == std::string::npos) s += ".0";
            return s;
        }
    }
}

// Gives scalars as text without trimming. An empty string, a null, an object and a list all count
// as not given, so a caller that must refuse a wrong shape has to test for it first, as
// json_secret() does.
std::optional<std::string> json_value_text(const json::Value& obj, std::string_view key) {
    const json::Value* v = json_get(obj, key);
    if (!v) return std::nullopt;
    switch (v->type) {
        case json::Type::Bool:
            // A YAML plain scalar keeps the text it was written with.
            if (!v->text.empty()) return v->text;
            return std::string(v->boolean ? "true" : "false");
        case json::Type::Int:
        case json::Type::Uint:
        case json::Type::Float:
            return number_text(*v);
        case json::Type::String:
            if (v->text.empty()) return std::nullopt;
            return v->text;
        default:
            return std::nullopt;
    }
}

// Like json_value_text(), but trimmed, and a value of blanks only counts as not given.
std::optional<std::string> json_text(const json::Value& obj, std::string_view key) {
    // A string is trimmed before it is copied.
    if (const json::Value* v = json_get(obj, key); v && v->is_string()) {
        auto t = trim(v->text);
        if (t.empty()) return std::nullopt;
        return std::string(t);
    }
    auto v = json_value_text(obj, key);
    if (!v) return std::nullopt;
    auto t = trim(*v);
    if (t.empty()) return std::nullopt;
    return std::string(t);
}

namespace {

// A secret's value, when it is a string, as the reader takes it (trimmed or not), before it is copied.
std::string_view secret_view(const json::Value& obj, std::string_view key, bool trimmed) {
    const json::Value* v = json_get(obj, key);
    if (!v || !v->is_string()) return {};
    return trimmed ? trim(v->text) : std::string_view(v->text);
}

// secret_too_long() spells the limit out as literal text, so a change of the constant stops the
// build here until that text is changed too.
static_assert(kMaxSecretBytes == 16384, "the refusal names the bound");

}  // namespace

ImportLineError secret_too_long(Words key) {
    return other({key, " dài quá 16384 byte"});
}

ImportLineError bad_value(Words key) {
    return other({"giá trị `", key, "` không hợp lệ"});
}

namespace {

// A secret given as a mapping or a list is refused, not read as none: the entry would be kept without it.
bool wrong_shape(const json::Value& obj, std::string_view key) {
    const json::Value* v = json_get(obj, key);
    return v != nullptr && (v->is_object() || v->is_array());
}

}  // namespace

// Keeps blanks at the ends, which may belong to a password. The size is measured on a view, so an
// oversized string is refused before it is copied.
std::expected<std::optional<std::string>, ImportLineError> json_secret(const json::Value& obj, Words key) {
    if (wrong_shape(obj, key.view())) return std::unexpected(bad_value(key));
    if (secret_view(obj, key.view(), false).size() > kMaxSecretBytes)
        return std::unexpected(secret_too_long(key));
    return json_value_text(obj, key.view());
}

// The trimmed counterpart of json_secret(). The limit applies after trimming, so blanks around a
// value do not count towards it.
std::expected<std::optional<std::string>, ImportLineError> json_secret_text(const json::Value& obj,
                                                                            Words key) {
    if (wrong_shape(obj, key.view())) return std::unexpected(bad_value(key));
    if (secret_view(obj, key.view(), true).size() > kMaxSecretBytes)
        return std::unexpected(secret_too_long(key));
    return json_text(obj, key.view());
}

// Absent and null count as no port given; everything else must be a port. A float is refused even
// when whole, so 443.0 fails where 443 and "443" pass.
std::expected<std::uint16_t, ImportLineError> json_port(const json::Value& obj, std::string_view key) {
    const json::Value* v = json_get(obj, key);
    if (!v || v->is_null()) return std::unexpected(missing("cổng"));
    switch (v->type) {
        case json::Type::String:
            // The error from parse_port() is dropped and built again, so that vouch() judges the
            // text as a port and not as general text.
            if (auto port = parse_port(v->text)) return port;
            return std::unexpected(
                bad_port(vouch(redact::Vouch::Port, cut_chars(trim(v->text), cut::kPort))));
        case json::Type::Uint:
            if (v->uinteger >= 1 && v->uinteger <= 65535) return static_cast<std::uint16_t>(v->uinteger);
            [[fallthrough]];
        case json::Type::Int:
        case json::Type::Float:
            return std::unexpected(
                bad_port(vouch(redact::Vouch::Number, cut_chars(number_text(*v), cut::kPort))));
        default:
            // A boolean, list or object has no short text to quote, so "?" stands for it.
            return std::unexpected(bad_port("?"));
    }
}

// A blank string counts as not given, just as null does. Numbers stored as Int or Float and all
// other types are refused, while a string goes through parse_decimal(), so "+5" passes.
std::expected<std::optional<std::uint64_t>, ImportLineError> json_u64(const json::Value& obj, Words key) {
    const json::Value* v = json_get(obj, key.view());
    if (!v || v->is_null()) return std::nullopt;
    auto fail = [&] { return std::unexpected(bad_value(key)); };
    if (v->type == json::Type::Uint) return v->uinteger;
    if (v->type != json::Type::String) return fail();
    auto t = trim(v->text);
    if (t.empty()) return std::nullopt;
    auto n = parse_decimal(t);
    if (!n) return fail();
    return *n;
}

// Narrows json_u64() without wrapping: 4294967295 is kept, and 4294967296 is refused with the
// caller's own message.
std::expected<std::optional<std::uint32_t>, ImportLineError> json_u32(const json::Value& obj, Words key,
                                                                      Words too_large) {
    auto v = json_u64(obj, key);
    if (!v) return std::unexpected(v.error());
    if (!*v) return std::nullopt;
    if (**v > 4294967295ULL) return std::unexpected(other(too_large));
    return static_cast<std::uint32_t>(**v);
}

// Of the numbers only an unsigned 1 is true; 2 or 1.0 is false. Strings follow parse_bool(), and
// an absent or odd value is false without an error.
bool json_bool(const json::Value& obj, std::string_view key) {
    const json::Value* v = json_get(obj, key);
    if (!v) return false;
    switch (v->type) {
        case json::Type::Bool:
            return v->boolean;
        case json::Type::Uint:
            return v->uinteger == 1;
        case json::Type::String:
            return parse_bool(v->text);
        default:
            return false;
    }
}

// A string is split at commas, but the items of an array are not: ["a,b"] stays one item. Numbers
// in an array become text; blank strings and other types are skipped without an error.
std::vector<std::string> json_list(const json::Value& obj, std::string_view key) {
    const json::Value* v = json_get(obj, key);
    if (!v) return {};
    if (v->is_string()) return split_list(v->text);
    std::vector<std::string> out;
    if (!v->is_array()) return out;
    for (const auto& item : v->array) {
        if (item.is_string()) {
            auto t = trim(item.text);
            if (!t.empty()) out.emplace_back(t);
        } else if (item.type == json::Type::Uint || item.type == json::Type::Int ||
                   item.type == json::Type::Float) {
            out.push_back(number_text(item));
        }
    }
    return out;
}

}  // namespace kavrel::import
