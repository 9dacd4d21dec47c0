// The key rules shared by import and the backup reader: each rule against the forms the engine takes and
// the near misses it refuses, and the first faulty key of a whole protocol with its text.
#include <gtest/gtest.h>

#include "kavrel/model/keys.hpp"

namespace kavrel::model {
namespace {

// Standard base64 with padding: 44 characters stand for 44 / 4 * 3 - 1 = 32 bytes. It contains
// plus signs, which the URL-safe row below swaps for minus signs to get a refusal.
constexpr const char* kWg = "yAnz5TF+lXXJte14tji3zlMNq+hd2rYUIgJBgB3fBmk=";
// 43 characters of the URL-safe alphabet without padding, again 32 bytes. Its minus sign is what
// the standard-alphabet row replaces.
constexpr const char* kReality = "jNXHt1yRo0vDuchQlIP6Z0ZvjT3KtzVI-T4E7RoLJS0";
// 24 characters with two padding signs stand for 16 bytes, the length the aes-128 method wants;
// kSs32 has the 32 bytes of the other two 2022 methods.
constexpr const char* kSs16 = "bEgQd2KyVofhl0bponTcXg==";
constexpr const char* kSs32 = "2FBg8TyfL4qz7FnoJP8mJBe/dEX6EAHFwrPYIdlyaOU=";

// The rules differ in strictness. WireGuard keys may lack padding or contain a blank, REALITY keys
// must have no padding, and Shadowsocks 2022 keys must have it. A short id may be empty, but
// otherwise needs an even number of hex digits, at most 16. The aes methods take several keys
// joined by colons, which chacha20 refuses, and a method outside the 2022 family takes any
// password.
TEST(KeyRules, EachRuleTakesTheEnginesFormOnly) {
    const struct {
        const char* rule;
        // An owned string, because some rows are put together from the constants at run time.
        std::string text;
        bool ok;
    } cases[] = {
        {"wireguard", kWg, true},
        {"wireguard", "yAnz5TF+lXXJte14tji3zlMNq+hd2rYUIgJBgB3fBmk", true},  // padding may be left out
        {"wireguard", "yAnz5TF+lXXJte14tji3zl MNq+hd2rYUIgJBgB3fBmk=", true},
        {"wireguard", "yAnz5TF-lXXJte14tji3zlMNq-hd2rYUIgJBgB3fBmk=", false},      // URL-safe letters
        {"wireguard", "AAAAAAAAAAA=", false},                                      // 8 bytes
        {"wireguard", "AAAAAAAAAAAAAAAAAAAA", false},                              // 15 bytes
        {"wireguard", "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA==", false},  // 34 bytes
        {"wireguard", "", false},
        {"reality", kReality, true},
        {"reality", std::string(kReality) + "=", false},
        {"reality", "jNXHt1yRo0vDuchQlIP6Z0ZvjT3KtzVI+T4E7RoLJS0", false},  // standard alphabet
        {"reality", "jNXHt1yRo0vDuchQlIP6Z0ZvjT3KtzVI-T4E7RoLJS", false},   // 42 letters
        {"reality", "", false},
        {"short id", "", true},
        {"short id", "ab", true},
        {"short id", "0123456789ABCDEF", true},
        {"short id", "abc", false},
        {"short id", "0123456789abcdef01", false},
        {"short id", "zz", false},
        {"2022-blake3-aes-128-gcm", kSs16, true},
        {"2022-blake3-aes-128-gcm", "bEgQd2KyVofhl0bponTcXg", false},  // padding is required
        {"2022-blake3-aes-128-gcm", kSs32, false},
        {"2022-blake3-aes-128-gcm", std::string(kSs16) + ":" + kSs16, true},  // identity key and user key
        {"2022-blake3-aes-128-gcm", std::string(kSs16) + ":", false},
        {"2022-blake3-aes-128-gcm", "", false},
        {"2022-blake3-aes-256-gcm", kSs32, true},
        {"2022-blake3-aes-256-gcm", "2FBg8TyfL4qz7FnoJP8mJBe_dEX6EAHFwrPYIdlyaOU=", false},
        {"2022-blake3-aes-256-gcm", std::string(kSs32) + ":" + kSs32, true},
        {"2022-blake3-chacha20-poly1305", kSs32, true},
        {"2022-blake3-chacha20-poly1305", std::string(kSs32) + ":" + kSs32, false},
        {"aes-256-gcm", "any password", true},
    };
    for (const auto& c : cases) {
        std::string_view rule = c.rule;
        // A rule that is none of the three names is passed on as the Shadowsocks method itself. A
        // misspelt rule name would therefore not stop the test; it would be checked as a method.
        bool got = rule == "wireguard"  ? is_wireguard_key(c.text)
                   : rule == "reality"  ? is_reality_public_key(c.text)
                   : rule == "short id" ? is_reality_short_id(c.text)
                                        : is_shadowsocks_key(rule, c.text);
        EXPECT_EQ(got, c.ok) << rule << " " << c.text;
    }
}

// Lengths are checked before key forms: an oversized Trojan password is reported although its
// REALITY key pk is faulty too. Among WireGuard keys the order is private, public, preshared, so
// three bad ones name PrivateKey. The bound is inclusive, 16384 bytes pass and 16385 fail. Lists
// count their separators: 1400 addresses of 11 bytes are 15400 bytes, but 1399 separators bring
// them to 16799 and over the bound, while 1300 need 14300 + 1299 = 15599 and fit.
TEST(KeyRules, TheFirstFaultyKeyOfAProtocolWithItsText) {
    namespace p = protocol;
    // Sets the REALITY part alone and leaves the rest of the TLS record at its defaults, so a
    // fault in such a row comes from the key or the short id.
    auto reality = [](std::string key, std::optional<std::string> id) {
        Tls t;
        t.reality = Reality{std::move(key), std::move(id)};
        return t;
    };
    const struct {
        Protocol protocol;
        // No value means that the protocol must pass without a fault.
        std::optional<std::string> text;
    } cases[] = {
        {p::WireGuard{kWg, kWg, kWg, {}, {}, {}}, std::nullopt},
        {p::WireGuard{kWg, kWg, "AAAAAAAAAAA=", {}, {}, {}},
         "khoá WireGuard PresharedKey không hợp lệ (cần base64 32 byte)"},
        {p::WireGuard{"k", "k", "k", {}, {}, {}},
         "khoá WireGuard PrivateKey không hợp lệ (cần base64 32 byte)"},
        {p::WireGuard{kWg, "k", std::nullopt, {}, {}, {}},
         "khoá WireGuard PublicKey không hợp lệ (cần base64 32 byte)"},
        {p::Vless{"u", std::nullopt, std::nullopt, reality(kReality, "ab")}, std::nullopt},
        {p::Vless{"u", std::nullopt, std::nullopt, reality("pk", "ab")},
         "khoá công khai REALITY không hợp lệ (cần base64url 32 byte)"},
        {p::Trojan{"pw", std::nullopt, reality(kReality, "abc")},
         "short id REALITY không hợp lệ (cần tối đa 16 chữ số hex, số chữ số chẵn)"},
        {p::Hysteria2{"pw", {}, {}, {}, {}, reality("pk", std::nullopt)},
         "khoá công khai REALITY không hợp lệ (cần base64url 32 byte)"},
        {p::Shadowsocks{"2022-blake3-aes-256-gcm", kSs16, {}, {}},
         "khoá Shadowsocks 2022 không hợp lệ (cần base64 32 byte)"},
        {p::Shadowsocks{"2022-blake3-aes-128-gcm", kSs16, {}, {}}, std::nullopt},
        {p::Shadowsocks{"aes-128-gcm", "short", {}, {}}, std::nullopt},
        {p::Socks5{"u", "p"}, std::nullopt},
        {p::Http{std::nullopt, std::nullopt, std::nullopt}, std::nullopt},
        // A secret longer than any writer may store, before any key's own rule; one at the bound is kept.
        {p::Socks5{"u", std::string(kMaxSecretBytes, 'p')}, std::nullopt},
        {p::Socks5{"u", std::string(kMaxSecretBytes + 1, 'p')}, "password dài quá 16384 byte"},
        {p::Http{std::string(kMaxSecretBytes + 1, 'u'), "p", std::nullopt}, "username dài quá 16384 byte"},
        {p::Trojan{std::string(kMaxSecretBytes + 1, 'p'), std::nullopt, reality("pk", std::nullopt)},
         "password dài quá 16384 byte"},
        {p::Hysteria2{"pw", {}, std::string(kMaxSecretBytes + 1, 'o'), {}, {}, {}},
         "obfs_password dài quá 16384 byte"},
        {p::WireGuard{std::string(kMaxSecretBytes + 1, 'k'), kWg, {}, {}, {}, {}},
         "private_key dài quá 16384 byte"},
        {p::Shadowsocks{"aes-128-gcm", "pw", {}, std::string(kMaxSecretBytes + 1, 'o')},
         "plugin_opts dài quá 16384 byte"},
        // Values that are no secret are bounded as a line too, a list with its separators.
        {p::Vless{"u", std::nullopt, transport::Ws{std::string(kMaxSecretBytes + 1, '/'), std::nullopt}, {}},
         "path dài quá 16384 byte"},
        {p::Vless{"u", std::nullopt, transport::Ws{std::string(kMaxSecretBytes, '/'), std::nullopt}, {}},
         std::nullopt},
        {p::Trojan{"pw", transport::HttpUpgrade{std::nullopt, std::string(kMaxSecretBytes + 1, 'h')}, {}},
         "host dài quá 16384 byte"},
        {p::Trojan{"pw", std::nullopt, Tls{std::string(kMaxSecretBytes + 1, 's'), false, {}, {}, {}}},
         "server_name dài quá 16384 byte"},
        {p::WireGuard{kWg, kWg, {}, std::vector<std::string>(1400, "10.0.0.2/32"), {}, {}},
         "local_address dài quá 16384 byte"},
        {p::WireGuard{kWg, kWg, {}, std::vector<std::string>(1300, "10.0.0.2/32"), {}, {}}, std::nullopt},
    };
    for (const auto& c : cases) {
        auto fault = check_keys(c.protocol);
        // Both sides are optionals, so a missing fault, an unexpected one and a wrong text all
        // fail the same comparison. The text is asked for only when there is a fault.
        EXPECT_EQ(fault ? std::optional(fault->text()) : std::nullopt, c.text);
    }
}

}  // namespace
}  // namespace kavrel::model
