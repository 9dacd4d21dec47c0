// The secrets of every kind of proxy and their masking in texts.
#include "kavrel/core/connect/secrets.hpp"

#include <gtest/gtest.h>

namespace kavrel::core {
namespace {

namespace pr = model::protocol;

// Checks proxy_secrets, which lists the secret values of a proxy, and mask_secrets, which puts ***
// in place of listed values and of the user part of URLs. The helper fixes name, host and port, so
// only the protocol decides the list. The two functions are tested apart and also chained, one
// proxy's list masking a text.
model::Proxy with(model::Protocol protocol) {
    return model::Proxy{"p", "example.test", 443, std::move(protocol)};
}

TEST(ProxySecrets, EveryKindInFieldOrder) {
    pr::Hysteria2 hy;
    hy.password = "hy-pass";
    hy.obfs_password = "obfs-pass";
    pr::Tuic tuic;
    tuic.uuid = "tuic-uuid";
    tuic.password = "tuic-pass";
    pr::WireGuard wg;
    // Not Base64, so no key bytes join the list.
    wg.private_key = "priv.key";
    // Set to show that the peer's public key stays out of the list.
    wg.peer_public_key = "public";
    wg.pre_shared_key = "psk.key";
    pr::Vless vless;
    vless.uuid = "vless-uuid";
    pr::Shadowsocks ss;
    ss.password = "";
    struct Case {
        model::Protocol protocol;
        std::vector<std::string> want;
    };
    // Vectors are compared, so order counts. User names and empty passwords are left out.
    const Case cases[] = {
        {pr::Http{"user", "pw1", std::nullopt}, {"pw1"}},
        {pr::Http{"user", std::nullopt, std::nullopt}, {}},
        {pr::Socks5{"user", ""}, {}},
        {pr::Socks5{std::nullopt, "sockspw"}, {"sockspw"}},
        {ss, {}},
        {vless, {"vless-uuid"}},
        {hy, {"hy-pass", "obfs-pass"}},
        {tuic, {"tuic-uuid", "tuic-pass"}},
        {wg, {"priv.key", "psk.key"}},
    };
    for (const auto& c : cases) EXPECT_EQ(proxy_secrets(with(c.protocol)), c.want) << c.protocol.index();
}

// The engine shows WireGuard keys as hex of their bytes: those forms are secrets too.
TEST(ProxySecrets, KeyBytesInHexAreMasked) {
    pr::WireGuard wg;
    wg.private_key = "AAUIAtANDqtOTPzRFC1OWrPPAwXKESOQNOeeKrhjHt1=";
    wg.peer_public_key = "xTIBA5rboUvnH4htodjb6e697QjLERt1NAB4mZqp8Dg=";
    wg.pre_shared_key = "+/////////////////////////////////////////8=";
    // The text holds the keys only as lower-case hex, so the masking works only if proxy_secrets
    // adds that form.
    auto text = mask_secrets(
        "private_key=000819304d06603ce44daf5fc05ed62e689b1ee62bc7f7831c7e8cec6557a7c0\n"
        "preshared_key=fbffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff",
        proxy_secrets(with(wg)));
    EXPECT_EQ(text, "private_key=***\npreshared_key=***");
}

TEST(MaskSecrets, UrlUserInfoAndListedSecrets) {
    struct Case {
        std::string text;
        std::vector<std::string> secrets;
        std::string want;
    };
    // User info runs to the last @ before the path, so "pa@ss" goes whole, while a quote or a
    // no-break space ends the URL. Listed secrets need three characters, not bytes: "đê" has four
    // bytes and stays. The list's order doesn't matter for "abc" beside the too short "ab", but
    // "secret" listed first leaves "-long" behind.
    const Case cases[] = {
        {"dial socks5://user:pa@ss@10.0.0.1:1080/x failed", {}, "dial socks5://***@10.0.0.1:1080/x failed"},
        {"a http://host/path@x b", {}, "a http://host/path@x b"},
        {"x://u@h y://v@w", {}, "x://***@h y://***@w"},
        {"q \"ss://k@h\" 'v://a@b' c://d@e\u00a0f@g", {}, "q \"ss://***@h\" 'v://***@b' c://***@e\u00a0f@g"},
        {"no scheme user@host", {}, "no scheme user@host"},
        {"trailing ://", {}, "trailing ://"},
        {"pw ab and abc and abcabc", {"ab", "abc"}, "pw ab and *** and ******"},
        {"two chars: đê stay, ba chữ: đêm goes", {"đê", "đêm"}, "two chars: đê stay, ba chữ: *** goes"},
        {"aaaa", {"aaa"}, "***a"},
        {"order: secret-long secret", {"secret", "secret-long"}, "order: ***-long ***"},
    };
    for (const auto& c : cases) EXPECT_EQ(mask_secrets(c.text, c.secrets), c.want) << c.text;
}

}  // namespace
}  // namespace kavrel::core
