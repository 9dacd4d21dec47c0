#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "kavrel/model/proxy.hpp"

// The keys the engine takes in one exact form only. Import refuses a key that breaks its rule, and so does
// every other way a record comes in from outside (a backup): a key the engine cannot use would otherwise be
// stored and fail only at connect, its text in the engine's error.
namespace kavrel::model {

// Standard Base64 of 32 bytes (white space ignored, padding optional, no URL-safe letters).
bool is_wireguard_key(std::string_view text);
// Unpadded URL-safe Base64 of 32 bytes: 43 letters.
bool is_reality_public_key(std::string_view text);
// An even number of hexadecimal digits, at most 16 (up to 8 bytes; empty is allowed).
bool is_reality_short_id(std::string_view text);
// The key size of a Shadowsocks 2022 method, nullopt for the other methods.
std::optional<std::size_t> shadowsocks_key_size(std::string_view method);
// A 2022 method's password: its key, or for the AES methods identity keys and the user key joined by ":",
// each padded standard Base64 of the key size. Any password of another method passes.
bool is_shadowsocks_key(std::string_view method, std::string_view password);

// The longest secret a proxy may hold (a password, a UUID, a key, a user name), whoever writes it: as long
// as an imported line may be, so that a check or a connect never masks megabytes.
inline constexpr std::size_t kMaxSecretBytes = 16384;

// The name of the first secret of the protocol longer than kMaxSecretBytes, as its record names it.
std::optional<std::string_view> long_secret(const Protocol& protocol);
// The name of the first value of the protocol longer than a line (kMaxSecretBytes): a secret first, then a
// host, a path, a server name or a list (its items and their separators together). A value of megabytes
// would cost as much at every check and connect.
std::optional<std::string_view> long_value(const Protocol& protocol);
// "{name} dài quá 16384 byte".
std::string long_secret_text(std::string_view name);

enum class KeyField {
    WireGuardPrivateKey,
    WireGuardPublicKey,
    WireGuardPresharedKey,
    RealityPublicKey,
    RealityShortId,
    ShadowsocksKey,
    LongSecret,  // a value longer than kMaxSecretBytes (long_value)
};

// A key that breaks its rule.
struct KeyFault {
    KeyField field;
    std::size_t key_size = 0;      // ShadowsocksKey: the bytes the method needs
    std::string_view secret = {};  // LongSecret: its name
    bool operator==(const KeyFault&) const = default;
    // The refusal, as import shows it.
    std::string text() const;
};

// "khoá WireGuard {word} không hợp lệ (cần base64 32 byte)"; word names the key ("PrivateKey", ...).
std::string wireguard_key_text(std::string_view word);

// The first key of the protocol that breaks its rule: a value too long (long_value) first, whatever the
// kind.
std::optional<KeyFault> check_keys(const Protocol& protocol);

}  // namespace kavrel::model
