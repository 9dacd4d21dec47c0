#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "brief.hpp"
#include "kavrel/import/export.hpp"
#include "kavrel/import/import.hpp"
#include "kavrel/import/text.hpp"
#include "kavrel/model/identity.hpp"
#include "kavrel/text/base64.hpp"

namespace kavrel::import {
namespace {

namespace p = model::protocol;
namespace t = model::transport;

constexpr const char* kUuid = "0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0";
constexpr const char* kPriv = "yAnz5TF+lXXJte14tji3zlMNq+hd2rYUIgJBgB3fBmk=";
constexpr const char* kPub = "xTIBA5rboUvnH4htodjb6e697QjLERt1NAB4mZqp8Dg=";
constexpr const char* kPsk = "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=";

model::Proxy proxy(std::string name, std::string server, std::uint16_t port, model::Protocol protocol) {
    return model::Proxy{std::move(name), std::move(server), port, std::move(protocol)};
}

model::Tls tls(std::optional<std::string> sni, bool insecure = false, std::vector<std::string> alpn = {},
               std::optional<std::string> fp = {}, std::optional<model::Reality> reality = {}) {
    return model::Tls{std::move(sni), insecure, std::move(alpn), std::move(fp), std::move(reality)};
}

struct ExportCase {
    model::Proxy proxy;
    std::string link;
};

TEST(Export, ExactLinks) {
    const ExportCase cases[] = {
        {proxy("Nhà 1", "1.2.3.4", 1080, p::Socks5{"a b", "p@:s"}),
         "socks5://a%20b:p%40%3As@1.2.3.4:1080#Nh%C3%A0%201"},
        {proxy("", "1.2.3.4", 80, p::Http{}), "http://1.2.3.4:80#"},
        {proxy("n", "1.2.3.4", 80, p::Http{std::nullopt, "pw", std::nullopt}), "http://:pw@1.2.3.4:80#n"},
        {proxy("n", "1.2.3.4", 80, p::Http{"u", std::nullopt, std::nullopt}), "http://u@1.2.3.4:80#n"},
        {proxy("n", "h.example", 443, p::Http{{}, {}, tls("x", true, {"h2", "http/1.1"}, "chrome")}),
         "https://h.example:443/?sni=x&alpn=h2%2Chttp%2F1.1&fp=chrome&insecure=1#n"},
        {proxy("n", "2001:db8::1", 443, p::Http{{}, {}, model::Tls{}}), "https://[2001:db8::1]:443#n"},
        {proxy("n", "h", 443,
               p::Vless{kUuid, "f", model::Transport{t::Grpc{"svc"}},
                        tls({}, false, {}, {}, model::Reality{"K", "ab"})}),
         std::string("vless://") + kUuid +
             "@h:443/?encryption=none&flow=f&security=reality&pbk=K&sid=ab&type=grpc&serviceName=svc#n"},
        {proxy("n", "h", 443, p::Vless{kUuid, {}, {}, {}}),
         std::string("vless://") + kUuid + "@h:443/?encryption=none#n"},
        {proxy("n", "h", 443,
               p::Trojan{"p w", model::Transport{t::Http{"/p", {"a", "b"}}}, tls("s", true, {}, "ff")}),
         "trojan://p%20w@h:443/?security=tls&sni=s&fp=ff&allowInsecure=1&type=h2&path=%2Fp&host=a%2Cb#n"},
        {proxy("n", "h", 443, p::Trojan{"pw", model::Transport{t::HttpUpgrade{{}, "hh"}}, {}}),
         "trojan://pw@h:443/?type=httpupgrade&host=hh#n"},
        {proxy("n", "h", 1, p::Shadowsocks{"aes-256-gcm", "pw", "obfs-local", "obfs=http;obfs-host=x"}),
         "ss://" + text::encode_base64("aes-256-gcm:pw", text::kBase64UrlUnpadded) +
             "@h:1/?plugin=obfs-local%3Bobfs%3Dhttp%3Bobfs-host%3Dx#n"},
        {proxy("n", "h", 1, p::Shadowsocks{"none", "", {}, {}}),
         "ss://" + text::encode_base64("none:", text::kBase64UrlUnpadded) + "@h:1#n"},
        {proxy("n", "h", 443,
               p::Hysteria2{"pw", "salamander", "o", 100, 1000, tls("s", true, {"h3"}, "chrome")}),
         "hysteria2://pw@h:443/?obfs=salamander&obfs-password=o&sni=s&alpn=h3&insecure=1&up=100&down=1000#n"},
        {proxy("n", "h", 443, p::Tuic{kUuid, "p:w", "bbr", "quic", tls({}, true, {}, "chrome")}),
         std::string("tuic://") + kUuid +
             ":p%3Aw@h:443/?congestion_control=bbr&udp_relay_mode=quic&allow_insecure=1#n"},
    };
    for (const auto& c : cases) EXPECT_EQ(share_link(c.proxy), c.link) << c.link;
}

TEST(Export, VmessJsonInByteOrder) {
    struct Case {
        p::Vmess vmess;
        std::string json;
    } cases[] = {
        {p::Vmess{kUuid, 0, "auto", {}, {}},
         R"({"add":"h","aid":0,"id":"0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0","net":"tcp","port":443,"ps":"n\"1","scy":"auto","tls":"","v":"2"})"},
        {p::Vmess{kUuid, 4, "zero", model::Transport{t::Ws{"/w", "cdn"}},
                  tls("s", true, {"h2", "h3"}, "chrome")},
         R"({"add":"h","aid":4,"allowInsecure":true,"alpn":"h2,h3","fp":"chrome","host":"cdn","id":"0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0","net":"ws","path":"/w","port":443,"ps":"n\"1","scy":"zero","sni":"s","tls":"tls","v":"2"})"},
        {p::Vmess{kUuid, 0, "auto", model::Transport{t::Grpc{"svc"}}, model::Tls{}},
         R"({"add":"h","aid":0,"id":"0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0","net":"grpc","path":"svc","port":443,"ps":"n\"1","scy":"auto","tls":"tls","v":"2"})"},
        {p::Vmess{kUuid, 0, "auto", model::Transport{t::Http{{}, {}}}, {}},
         R"({"add":"h","aid":0,"id":"0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0","net":"h2","port":443,"ps":"n\"1","scy":"auto","tls":"","v":"2"})"},
    };
    for (const auto& c : cases) {
        auto link = share_link(proxy("n\"1", "h", 443, c.vmess));
        ASSERT_TRUE(link);
        ASSERT_TRUE(link->starts_with("vmess://"));
        EXPECT_EQ(link->substr(8), text::encode_base64(c.json)) << c.json;
    }
}

TEST(Export, WireGuardText) {
    EXPECT_EQ(share_link(proxy("home", "192.0.2.1", 51820,
                               p::WireGuard{kPriv, kPub, {}, {"10.0.0.2/32", "fd00::2/128"}, {}, {}})),
              std::string("# home\n[Interface]\nPrivateKey = ") + kPriv +
                  "\nAddress = 10.0.0.2/32, fd00::2/128\n[Peer]\nPublicKey = " + kPub +
                  "\nAllowedIPs = 0.0.0.0/0, ::/0\nEndpoint = 192.0.2.1:51820");
    auto empty_reserved =
        share_link(proxy("e", "192.0.2.1", 1,
                         p::WireGuard{kPriv, kPub, {}, {"10.0.0.2/32"}, {}, std::vector<std::uint8_t>{}}));
    ASSERT_TRUE(empty_reserved);
    EXPECT_EQ(empty_reserved->find("Reserved"), std::string::npos) << *empty_reserved;
    auto back = import_text(*empty_reserved, PlainKind::Http);
    EXPECT_EQ(back.proxies.size(), 1u) << "our own export reads back";
    EXPECT_TRUE(back.failures.empty());
    EXPECT_EQ(
        share_link(proxy(
            "a\nb", "2001:db8::1", 1,
            p::WireGuard{kPriv, kPub, kPsk, {"10.0.0.2/32"}, 1280, std::vector<std::uint8_t>{1, 2, 3}})),
        std::string("# a b\n[Interface]\nPrivateKey = ") + kPriv +
            "\nAddress = 10.0.0.2/32\nMTU = 1280\n[Peer]\nPublicKey = " + kPub + "\nPresharedKey = " + kPsk +
            "\nAllowedIPs = 0.0.0.0/0, ::/0\nEndpoint = [2001:db8::1]:1\nReserved = 1,2,3");
}

TEST(Export, RealityWithoutAPlaceIsRefused) {
    model::Tls r = tls({}, false, {}, {}, model::Reality{"K", {}});
    struct Case {
        model::Protocol protocol;
        std::string text;
    } cases[] = {
        {p::Http{{}, {}, r}, "không xuất được thành link: HTTPS có REALITY"},
        {p::Vmess{kUuid, 0, "auto", {}, r}, "không xuất được thành link: VMess có REALITY"},
        {p::Hysteria2{"pw", {}, {}, {}, {}, r}, "không xuất được thành link: Hysteria2 có REALITY"},
        {p::Tuic{kUuid, "pw", {}, {}, r}, "không xuất được thành link: TUIC có REALITY"},
    };
    for (const auto& c : cases) EXPECT_EQ(share_link(proxy("n", "h", 1, c.protocol)).error().text(), c.text);
}

// Every kind and option survives export then import: the same record and the same dedupe key.
TEST(Export, RoundTripOverEveryKind) {
    const std::vector<model::Proxy> records = {
        proxy("plain http", "1.2.3.4", 8080, p::Http{"a b", "p@:ss/?#", std::nullopt}),
        proxy("https", "h.example", 443, p::Http{"u", {}, tls("s", true, {"h2", "http/1.1"}, "chrome")}),
        proxy("https bare", "h.example", 443, p::Http{{}, {}, model::Tls{}}),
        proxy("Nhà 1 ✓", "2001:db8::1", 1080, p::Socks5{"u", "pw"}),
        proxy("socks user", "s.example", 1080, p::Socks5{"u", {}}),
        proxy("ss", "1.2.3.4", 8388, p::Shadowsocks{"aes-256-gcm", "pa:ss", {}, {}}),
        proxy("ss plugin", "1.2.3.4", 8388,
              p::Shadowsocks{"chacha20-ietf-poly1305", "pw", "v2ray-plugin", "mode=websocket;tls"}),
        proxy("ss none", "1.2.3.4", 8388, p::Shadowsocks{"none", "", "obfs-local", {}}),
        proxy("vm", "v.example", 443,
              p::Vmess{kUuid, 7, "aes-128-gcm", model::Transport{t::Ws{"/w", "cdn"}},
                       tls("s", true, {"h2"}, "chrome")}),
        proxy("vm grpc", "v.example", 443,
              p::Vmess{kUuid, 0, "auto", model::Transport{t::Grpc{"svc"}}, model::Tls{}}),
        proxy("vm h2", "v.example", 443,
              p::Vmess{kUuid, 0, "none", model::Transport{t::Http{"/p", {"a", "b"}}}, {}}),
        proxy("vm up", "v.example", 443,
              p::Vmess{kUuid, 0, "auto", model::Transport{t::HttpUpgrade{"/u", "h"}}, {}}),
        proxy("vl", "r.example", 443,
              p::Vless{kUuid, "xtls-rprx-vision", model::Transport{t::Grpc{"g"}},
                       tls("x", false, {}, "chrome", model::Reality{test::kRealityKey, "ab"})}),
        proxy("vl ws", "r.example", 443,
              p::Vless{kUuid, {}, model::Transport{t::Ws{{}, "h"}}, tls({}, true, {"h2", "h3"})}),
        proxy("vl bare", "r.example", 443, p::Vless{kUuid, {}, {}, {}}),
        proxy("tj", "t.example", 443,
              p::Trojan{"p@ss w:rd", model::Transport{t::HttpUpgrade{"/u", {}}}, tls("s")}),
        proxy("tj reality", "t.example", 443,
              p::Trojan{"pw", {}, tls({}, false, {}, {}, model::Reality{test::kRealityKey, {}})}),
        proxy("tj bare", "t.example", 443, p::Trojan{"pw", {}, {}}),
        proxy("hy", "h.example", 443,
              p::Hysteria2{"p w", "salamander", "o&p", 100, 1000, tls("s", true, {"h3"})}),
        proxy("hy bare", "h.example", 443, p::Hysteria2{"pw", {}, {}, {}, {}, model::Tls{}}),
        proxy("tu", "u.example", 443, p::Tuic{kUuid, "p:w", "new_reno", "native", tls("s", true, {"h3"})}),
        proxy("wireguard 192.0.2.1:51820", "192.0.2.1", 51820,
              p::WireGuard{kPriv,
                           kPub,
                           kPsk,
                           {"10.0.0.2/32", "fd00::2/128"},
                           1420,
                           std::vector<std::uint8_t>{0, 255, 7}}),
        proxy("wireguard [2001:db8::1]:1", "2001:db8::1", 1,
              p::WireGuard{kPriv, kPub, {}, {"10.0.0.2/32"}, {}, {}}),
    };
    for (const auto& record : records) {
        auto text = share_link(record);
        ASSERT_TRUE(text) << record.name;
        auto outcome = import_text(*text, PlainKind::Http);
        ASSERT_EQ(outcome.proxies.size(), 1u) << *text;
        EXPECT_TRUE(outcome.failures.empty()) << *text;
        EXPECT_EQ(test::brief(outcome.proxies[0]), test::brief(record)) << *text;
        EXPECT_EQ(model::dedupe_key(outcome.proxies[0]), model::dedupe_key(record)) << *text;
    }
}

}  // namespace
}  // namespace kavrel::import
