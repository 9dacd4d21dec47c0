/*
 * Checks the keys and text lengths of a proxy protocol and words each refusal in Vietnamese.
 * check_keys runs the whole check: long_value, which asks long_secret first, bounds the lengths,
 * then the WireGuard, Shadowsocks or REALITY rules apply. The first failure ends the check and
 * comes back as a KeyFault, which KeyFault::text turns into a message built from field names and
 * sizes, not from the key itself. The functions share no changing state, so the single checks can
 * also be called alone.
 */
#include "kavrel/model/keys.hpp"

#include <fmt/format.h>

#include "kavrel/text/base64.hpp"
#include "kavrel/text/hex.hpp"

namespace kavrel::model {

namespace {

constexpr std::string_view kWireGuardKey = "khoá WireGuard {} không hợp lệ (cần base64 32 byte)";
constexpr std::string_view kRealityPublicKey = "khoá công khai REALITY không hợp lệ (cần base64url 32 byte)";
constexpr std::string_view kRealityShortId =
    "short id REALITY không hợp lệ (cần tối đa 16 chữ số hex, số chữ số chẵn)";
constexpr std::string_view kShadowsocksKey = "khoá Shadowsocks 2022 không hợp lệ (cần base64 {} byte)";

bool letter_or_digit(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

// Padded standard Base64 of exactly `size` bytes.
bool padded_base64_of(std::string_view text, std::size_t size) {
    if (text.empty() || text.size() % 4 != 0) return false;
    std::size_t padding = 0;
    while (padding < 2 && text[text.size() - 1 - padding] == '=') ++padding;
    // A third '=' or one in the middle is still inside this range and is refused here.
    for (char c : text.substr(0, text.size() - padding))
        if (!letter_or_digit(c) && c != '+' && c != '/') return false;
    // The decoded size settles the rest: 16 bytes take 24 characters ending in "==", 32 bytes take
    // 44 ending in one "=".
    auto bytes = text::decode_base64_lenient(text);
    return bytes && bytes->size() == size;
}

std::optional<KeyFault> check_tls(const Tls* tls) {
    // Absent TLS and TLS without REALITY are both no fault, so callers can pass what tls_of gives
    // them unchecked.
    if (tls == nullptr || !tls->reality) return std::nullopt;
    if (!is_reality_public_key(tls->reality->public_key)) return KeyFault{KeyField::RealityPublicKey};
    if (tls->reality->short_id && !is_reality_short_id(*tls->reality->short_id))
        return KeyFault{KeyField::RealityShortId};
    return std::nullopt;
}

// The two overloads let the checks treat optional and always present TLS alike: null means absent,
// and the Indirect form gives no null. The pointer is valid only as long as the holder.
const Tls* tls_of(const Boxed<Tls>& tls) {
    return tls ? &*tls : nullptr;
}
const Tls* tls_of(const Indirect<Tls>& tls) {
    return &*tls;
}

}  // namespace

bool is_wireguard_key(std::string_view text) {
    // Refuses the URL-safe alphabet before decoding, so such a key fails even if the decoder would
    // accept it.
    if (text.find_first_of("-_") != std::string_view::npos) return false;
    auto bytes = text::decode_base64_lenient(text);
    return bytes && bytes->size() == 32;
}

bool is_reality_public_key(std::string_view text) {
    // 32 bytes are 256 bits, which need 43 characters of six bits without padding. The text is
    // judged by length and alphabet alone and is not decoded.
    if (text.size() != 43) return false;
    for (char c : text)
        if (!letter_or_digit(c) && c != '-' && c != '_') return false;
    return true;
}

bool is_reality_short_id(std::string_view text) {
    // Two digits make a byte, so 16 digits are eight bytes. An empty short id passes.
    if (text.size() > 16 || text.size() % 2 != 0) return false;
    for (char c : text)
        if (text::hex_digit_value(c) < 0) return false;
    return true;
}

std::optional<std::size_t> shadowsocks_key_size(std::string_view method) {
    if (method == "2022-blake3-aes-128-gcm") return 16;
    if (method == "2022-blake3-aes-256-gcm" || method == "2022-blake3-chacha20-poly1305") return 32;
    return std::nullopt;
}

bool is_shadowsocks_key(std::string_view method, std::string_view password) {
    auto size = shadowsocks_key_size(method);
    // A method without a fixed key size takes any password, so false from here implies that
    // shadowsocks_key_size has a value; check_keys depends on that.
    if (!size) return true;
    // Identity keys before the user key exist for the AES methods only.
    bool several = method != "2022-blake3-chacha20-poly1305";
    // For an AES method "k1:k2" is checked part by part, each against the same size. A trailing
    // colon leaves an empty last part, which padded_base64_of refuses.
    for (std::size_t start = 0;;) {
        auto colon = password.find(':', start);
        if (colon != std::string_view::npos && !several) return false;
        // On the last part colon is npos; the count is then still larger than what remains, and
        // substr stops at the end.
        if (!padded_base64_of(password.substr(start, colon - start), *size)) return false;
        if (colon == std::string_view::npos) return true;
        start = colon + 1;
    }
}

std::string wireguard_key_text(std::string_view word) {
    // fmt::runtime turns off the compile-time check of the pattern, so a placeholder without an
    // argument would throw when the message is built.
    return fmt::format(fmt::runtime(kWireGuardKey), word);
}

std::optional<std::string_view> long_secret(const Protocol& protocol) {
    namespace p = protocol;
    std::optional<std::string_view> found;
    // Keeps the first field over the limit, so the order of the calls below decides which name is
    // reported. The requires test separates optional holders from plain strings at compile time;
    // an absent value is never too long, and exactly kMaxSecretBytes still passes.
    auto look = [&](std::string_view name, const auto& value) {
        if (found) return;
        if constexpr (requires { value.has_value(); }) {
            if (value && value->size() > kMaxSecretBytes) found = name;
        } else if (value.size() > kMaxSecretBytes) {
            found = name;
        }
    };
    std::visit(
        [&](const auto& alt) {
            using T = std::decay_t<decltype(alt)>;
            // Fields are matched by member name, so a new protocol with a uuid or password is
            // covered at once. A secret under another name needs its own line.
            if constexpr (requires { alt.username; }) look("username", alt.username);
            if constexpr (requires { alt.uuid; }) look("uuid", alt.uuid);
            if constexpr (requires { alt.password; }) look("password", alt.password);
            if constexpr (std::is_same_v<T, p::Shadowsocks>) look("plugin_opts", alt.plugin_opts);
            if constexpr (std::is_same_v<T, p::Hysteria2>) look("obfs_password", alt.obfs_password);
            if constexpr (std::is_same_v<T, p::WireGuard>) {
                look("private_key", *alt.private_key);
                look("pre_shared_key", alt.pre_shared_key);
            }
        },
        protocol);
    return found;
}

namespace {

std::size_t size_of(const std::string& text) {
    return text.size();
}
std::size_t size_of(const std::vector<std::string>& list) {
    std::size_t bytes = 0;
    // The extra byte per item bounds the number of items too, even if they are empty: "h2" and
    // "http/1.1" count as 3 + 9 = 12.
    for (const auto& item : list) bytes += item.size() + 1;
    return bytes;
}

}  // namespace

std::optional<std::string_view> long_value(const Protocol& protocol) {
    // Secrets go first, so an overlong password is reported ahead of an overlong server name.
    if (auto secret = long_secret(protocol)) return secret;
    std::optional<std::string_view> found;
    auto look = [&](std::string_view name, const auto& value) {
        if (found) return;
        if constexpr (requires { value.has_value(); }) {
            if (value && size_of(*value) > kMaxSecretBytes) found = name;
        } else if (size_of(value) > kMaxSecretBytes) {
            found = name;
        }
    };
    // Takes a pointer so that both kinds of TLS holder fit; REALITY's fields come last and only
    // when present.
    auto look_tls = [&](const Tls* tls) {
        if (tls == nullptr) return;
        look("server_name", tls->server_name);
        look("alpn", tls->alpn);
        look("fingerprint", tls->fingerprint);
        if (tls->reality) {
            look("public_key", tls->reality->public_key);
            look("short_id", tls->reality->short_id);
        }
    };
    auto look_transport = [&](const Transport& t) {
        std::visit(
            [&](const auto& v) {
                // host is an optional text in some transports and a list in another; look and the
                // size_of overloads handle both.
                if constexpr (requires { v.path; }) look("path", v.path);
                if constexpr (requires { v.host; }) look("host", v.host);
                if constexpr (requires { v.service_name; }) look("service_name", v.service_name);
            },
            t);
    };
    std::visit(
        [&](const auto& alt) {
            using T = std::decay_t<decltype(alt)>;
            // TLS and transport come before the protocol's own remaining fields, which fixes the
            // name reported when several are too long.
            if constexpr (requires { alt.tls; }) look_tls(tls_of(alt.tls));
            if constexpr (requires { alt.transport; })
                if (alt.transport) look_transport(*alt.transport);
            if constexpr (requires { alt.security; }) look("security", alt.security);
            if constexpr (requires { alt.flow; }) look("flow", alt.flow);
            if constexpr (std::is_same_v<T, protocol::Shadowsocks>) {
                look("method", alt.method);
                look("plugin", alt.plugin);
            }
            if constexpr (std::is_same_v<T, protocol::Hysteria2>) look("obfs", alt.obfs);
            if constexpr (std::is_same_v<T, protocol::Tuic>) {
                look("congestion_control", alt.congestion_control);
                look("udp_relay_mode", alt.udp_relay_mode);
            }
            if constexpr (std::is_same_v<T, protocol::WireGuard>) {
                look("peer_public_key", alt.peer_public_key);
                look("local_address", alt.local_address);
            }
        },
        protocol);
    return found;
}

std::string long_secret_text(std::string_view name) {
    return fmt::format("{} dài quá {} byte", name, kMaxSecretBytes);
}

std::string KeyFault::text() const {
    // ShadowsocksKey alone leaves the switch, because its text needs key_size; the other cases
    // return their own text.
    switch (field) {
        case KeyField::LongSecret:
            return long_secret_text(secret);
        case KeyField::WireGuardPrivateKey:
            return wireguard_key_text("PrivateKey");
        case KeyField::WireGuardPublicKey:
            return wireguard_key_text("PublicKey");
        case KeyField::WireGuardPresharedKey:
            return wireguard_key_text("PresharedKey");
        case KeyField::RealityPublicKey:
            return std::string(kRealityPublicKey);
        case KeyField::RealityShortId:
            return std::string(kRealityShortId);
        case KeyField::ShadowsocksKey:
            break;
    }
    return fmt::format(fmt::runtime(kShadowsocksKey), key_size);
}

std::optional<KeyFault> check_keys(const Protocol& protocol) {
    namespace p = protocol;
    // Runs before the key rules, so the decoders below see no text longer than kMaxSecretBytes.
    if (auto name = long_value(protocol)) return KeyFault{KeyField::LongSecret, 0, *name};
    if (const auto* wg = std::get_if<p::WireGuard>(&protocol)) {
        if (!is_wireguard_key(*wg->private_key)) return KeyFault{KeyField::WireGuardPrivateKey};
        if (!is_wireguard_key(wg->peer_public_key)) return KeyFault{KeyField::WireGuardPublicKey};
        if (wg->pre_shared_key && !is_wireguard_key(*wg->pre_shared_key))
            return KeyFault{KeyField::WireGuardPresharedKey};
        return std::nullopt;
    }
    if (const auto* ss = std::get_if<p::Shadowsocks>(&protocol)) {
        if (is_shadowsocks_key(ss->method, ss->password)) return std::nullopt;
        // The dereference holds because is_shadowsocks_key fails only for methods that have a key
        // size.
        return KeyFault{KeyField::ShadowsocksKey, *shadowsocks_key_size(ss->method)};
    }
    return std::visit(
        [](const auto& alt) -> std::optional<KeyFault> {
            // Protocols without a tls member, such as SOCKS5, fall through to no fault.
            if constexpr (requires { alt.tls; }) return check_tls(tls_of(alt.tls));
            return std::nullopt;
        },
        protocol);
}

}  // namespace kavrel::model
