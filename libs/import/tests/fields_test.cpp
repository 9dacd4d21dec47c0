#include <gtest/gtest.h>

#include <string>

#include "brief.hpp"
#include "kavrel/import/fields.hpp"
#include "kavrel/json/parse.hpp"
#include "kavrel/model/keys.hpp"

namespace kavrel::import {
namespace {

using K = ImportLineError::Kind;

TEST(Vocabulary, Ports) {
    struct Case {
        std::string in;
        std::expected<std::uint16_t, ImportLineError> out;
    } cases[] = {
        {" 443 ", 443},
        {"00080", 80},
        {"65535", 65535},
        {"0", std::unexpected(bad_port(vouch(redact::Vouch::Text, "0")))},
        {"65536", std::unexpected(bad_port(vouch(redact::Vouch::Text, "65536")))},
        {"+443", std::unexpected(bad_port(vouch(redact::Vouch::Text, "+443")))},
        {"443a", std::unexpected(bad_port(vouch(redact::Vouch::Text, "443a")))},
        {"100000", std::unexpected(bad_port(vouch(redact::Vouch::Text, "100000")))},
        {std::string(30, '1'),
         std::unexpected(bad_port(vouch(redact::Vouch::Text, std::string(19, '1') + "\u2026")))},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_port(c.in), c.out) << c.in;
    EXPECT_EQ(first_port("443,8443-8500"), 443);
    EXPECT_EQ(first_port("443-500"), 443);
    EXPECT_EQ(first_port("20000:30000"), 20000);
    EXPECT_EQ(first_port("x,443"), std::unexpected(bad_port(vouch(redact::Vouch::Text, "x,443"))));
}

TEST(Vocabulary, ShadowsocksMethodsAndPlugins) {
    for (std::string_view m :
         {"none", "rc4-md5", "xchacha20", "aes-128-gcm", "aes-192-gcm", "aes-256-gcm", "aes-128-ctr",
          "aes-192-ctr", "aes-256-ctr", "aes-128-cfb", "aes-192-cfb", "aes-256-cfb", "chacha20-ietf",
          "chacha20-ietf-poly1305", "2022-blake3-aes-128-gcm", "2022-blake3-aes-256-gcm",
          "xchacha20-ietf-poly1305", "2022-blake3-chacha20-poly1305"}) {
        auto key = model::shadowsocks_key_size(m);
        auto r = shadowsocks_protocol(m,
                                      !key         ? "pw"
                                      : *key == 16 ? test::kSsKey16
                                                   : test::kSsKey32,
                                      std::nullopt, std::nullopt);
        ASSERT_TRUE(r) << m;
        EXPECT_EQ(r->method, m);
    }
    EXPECT_EQ(shadowsocks_protocol("AES-256-GCM", " pw ", "obfs-local", "o")->method, "aes-256-gcm");
    EXPECT_EQ(shadowsocks_protocol("AES-256-GCM", " pw ", "obfs-local", "o")->password, " pw ");
    EXPECT_TRUE(shadowsocks_protocol("aes-256-gcm \t", "pw", std::nullopt, std::nullopt));
    EXPECT_EQ(shadowsocks_protocol("chacha20-poly1305", "pw", std::nullopt, std::nullopt).error(),
              bad_ss_method(vouch(redact::Vouch::Word, "chacha20-poly1305")));
    EXPECT_EQ(shadowsocks_protocol("aes-128-gcm", "", std::nullopt, std::nullopt).error(),
              missing("mật khẩu"));
    EXPECT_TRUE(shadowsocks_protocol("none", "", std::nullopt, std::nullopt));
    EXPECT_EQ(ss_plugin_name(" Simple-Obfs "), "obfs-local");
    EXPECT_EQ(ss_plugin_name("obfs"), "obfs-local");
    EXPECT_EQ(ss_plugin_name("v2ray-plugin"), "v2ray-plugin");
    EXPECT_EQ(ss_plugin_name("KcpTun"), std::unexpected(unsupported("plugin kcptun")));
}

TEST(Vocabulary, VmessSecurity) {
    EXPECT_EQ(vmess_security(std::nullopt), "auto");
    EXPECT_EQ(vmess_security(" "), "auto");
    EXPECT_EQ(vmess_security("Chacha20-Poly1305"), "chacha20-poly1305");
    EXPECT_EQ(vmess_security("zero"), "zero");
    EXPECT_EQ(vmess_security("aes-256-gcm"),
              std::unexpected(other("kiểu mã hoá VMess không hỗ trợ: aes-256-gcm")));
}

TEST(Vocabulary, Transports) {
    namespace t = model::transport;
    using R = std::expected<std::optional<model::Transport>, ImportLineError>;
    struct Case {
        TransportInput in;
        R out;
    } cases[] = {
        {{}, std::nullopt},
        {{"tcp", {}, {}, {}, {}}, std::nullopt},
        {{"raw", {}, {}, {}, "HTTP"}, std::unexpected(unsupported("tcp + header http"))},
        {{{}, {}, {}, {}, "http"}, std::unexpected(unsupported("tcp + header http"))},
        {{"WebSocket", "/p", "h", {}, "http"}, model::Transport{t::Ws{"/p", "h"}}},
        {{"gun", "/svc", {}, {}, {}}, model::Transport{t::Grpc{"/svc"}}},
        {{"grpc", "/p", {}, "name", {}}, model::Transport{t::Grpc{"name"}}},
        {{"h2", "/p", "x, y,", {}, {}}, model::Transport{t::Http{"/p", {"x", "y"}}}},
        {{"http", {}, {}, {}, {}}, model::Transport{t::Http{{}, {}}}},
        {{"httpupgrade", "/u", "h", {}, {}}, model::Transport{t::HttpUpgrade{"/u", "h"}}},
        {{"quic", {}, {}, {}, {}}, std::unexpected(unsupported("transport quic"))},
    };
    for (const auto& c : cases) EXPECT_EQ(make_transport(c.in), c.out) << c.in.network.value_or("-");
}

TEST(Vocabulary, SecurityOfLinks) {
    QueryPairs xtls{{"security", "XTLS"}, {"sni", "s"}};
    EXPECT_EQ(security_from_query(xtls, "none")->value().server_name, "s");
    EXPECT_EQ(security_from_query({{"security", ""}}, "tls")->value(), model::Tls{});
    EXPECT_EQ(security_from_query({{"security", ""}}, "none").value(), std::nullopt);
    EXPECT_EQ(security_from_query({{"security", "Reality"}}, "none").error(),
              missing("khoá công khai REALITY (pbk)"));
    auto r = security_from_query(
        {{"security", "reality"}, {"publicKey", test::kRealityKey}, {"short-id", "ab"}}, "none");
    EXPECT_EQ(r->value().reality, (model::Reality{test::kRealityKey, "ab"}));
    auto tlsv2 = security_from_query({{"security", "TLSv2"}}, "none").error();
    EXPECT_EQ(tlsv2, unsupported("security=", vouch(redact::Vouch::Word, "tlsv2")));
    EXPECT_TRUE(tlsv2.masks("tlsv2"));
}

TEST(Vocabulary, TlsFromQuery) {
    auto tls =
        tls_from_query({{"peer", "p"}, {"insecure", "yes"}, {"alpn", "h2, ,h3"}, {"fingerprint", "None"}});
    EXPECT_EQ(tls, (model::Tls{"p", true, {"h2", "h3"}, std::nullopt, std::nullopt}));
    EXPECT_FALSE(tls_from_query({{"allowInsecure", "0"}, {"insecure", "1"}}).insecure);
}

TEST(Vocabulary, Hysteria2Obfs) {
    EXPECT_EQ(hysteria2_obfs(std::nullopt, std::nullopt)->obfs, std::nullopt);
    EXPECT_EQ(hysteria2_obfs(std::nullopt, "pw")->obfs, "salamander");
    EXPECT_EQ(hysteria2_obfs("NONE", "pw")->password, std::nullopt);
    EXPECT_EQ(hysteria2_obfs("Salamander", "pw")->obfs, "salamander");
    EXPECT_EQ(hysteria2_obfs("salamander", std::nullopt).error(), missing("obfs-password"));
    auto gecko = hysteria2_obfs("Gecko", "pw").error();
    EXPECT_EQ(gecko, unsupported("obfs ", vouch(redact::Vouch::Word, "gecko")));
    EXPECT_TRUE(gecko.masks("gecko"));
}

TEST(Vocabulary, Bandwidth) {
    struct Case {
        std::string in;
        std::optional<std::uint32_t> out;
    } cases[] = {
        {"100", 100},         {"100 Mbps", 100}, {"1 Gbps", 1000}, {"1g", 1000},
        {"500 kbps", 1},      {"400 kbps", {}},  {"1.5.2", {}},    {"fast", {}},
        {"5000000 gbps", {}}, {".5", 1},         {"1.5", 2},       {"0", {}},
        {" 20 MB/S ", 20},    {"10 tbps", {}},   {"", {}},         {"4294967295", 4294967295u},
        {"4294967296", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_bandwidth(c.in), c.out) << c.in;
}

TEST(Vocabulary, TuicWords) {
    EXPECT_EQ(congestion_control("NEW-RENO"), "new_reno");
    EXPECT_EQ(congestion_control(std::nullopt), std::nullopt);
    EXPECT_EQ(congestion_control("reno"), std::unexpected(unsupported("congestion_control reno")));
    EXPECT_EQ(udp_relay_mode("QUIC"), "quic");
    EXPECT_EQ(udp_relay_mode("udp"), std::unexpected(unsupported("udp_relay_mode udp")));
}

TEST(Vocabulary, BoolsListsUuids) {
    for (std::string_view t : {"TRUE", " yes ", "On", "1"}) EXPECT_TRUE(parse_bool(t)) << t;
    for (std::string_view t : {"0", "false", "y", ""}) EXPECT_FALSE(parse_bool(t)) << t;
    EXPECT_EQ(split_list(" a,,b , "), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(parse_uuid(" 0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0 "), "0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0");
    EXPECT_EQ(parse_uuid("0f1e2d3c4b5a69788796a5b4c3d2e1f0"), std::unexpected(bad_uuid()));
    EXPECT_EQ(parse_uuid("{0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f}"), std::unexpected(bad_uuid()));
    EXPECT_EQ(parse_uuid("0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1fg"), std::unexpected(bad_uuid()));
    EXPECT_EQ(fingerprint_value("NoNe"), std::nullopt);
    EXPECT_EQ(fingerprint_value("chrome"), "chrome");
}

TEST(Vocabulary, DecimalNumbers) {
    const std::pair<std::string_view, std::optional<std::uint64_t>> cases[] = {
        {"0", 0},
        {"+7", 7},
        {"007", 7},
        {"18446744073709551615", 18446744073709551615ULL},
        {"18446744073709551616", std::nullopt},
        {"", std::nullopt},
        {"+", std::nullopt},
        {"++1", std::nullopt},
        {"-1", std::nullopt},
        {" 1", std::nullopt},
        {"1a", std::nullopt},
        {"\xD9\xA1", std::nullopt},  // an Arabic-Indic one is no ASCII digit
    };
    for (const auto& [text, want] : cases) EXPECT_EQ(parse_decimal(text), want) << text;
}

TEST(Vocabulary, JsonReaders) {
    auto doc = json::parse(R"({"p1":443,"p2":"0443","p3":443.0,"p4":true,"p5":0,"p6":-1,"p7":null,
        "aid1":"+7","aid2":"-1","aid3":-1,"aid4":"  ","aid5":"99999999999999999999","aid6":"+",
        "alpn":["h2",3,null," ",1.50],"b1":"yes","b2":2,"b3":1,"s":"  x ","e":"","n":1e3,"o":{},"l":"a, b"})");
    ASSERT_TRUE(doc);
    const auto& o = *doc;
    EXPECT_EQ(json_port(o, "p1"), 443);
    EXPECT_EQ(json_port(o, "p2"), 443);
    EXPECT_EQ(json_port(o, "p3"), std::unexpected(bad_port(vouch(redact::Vouch::Number, "443.0"))));
    EXPECT_EQ(json_port(o, "p4"), std::unexpected(bad_port("?")));
    EXPECT_EQ(json_port(o, "p5"), std::unexpected(bad_port(vouch(redact::Vouch::Number, "0"))));
    EXPECT_EQ(json_port(o, "p6"), std::unexpected(bad_port(vouch(redact::Vouch::Number, "-1"))));
    EXPECT_EQ(json_port(o, "p7"), std::unexpected(missing("cổng")));
    EXPECT_EQ(json_port(o, "none"), std::unexpected(missing("cổng")));
    EXPECT_EQ(json_u64(o, "aid1").value(), std::optional<std::uint64_t>(7));
    const std::pair<std::string, std::expected<std::optional<std::uint64_t>, ImportLineError>> bad[] = {
        {"aid2", json_u64(o, "aid2")}, {"aid3", json_u64(o, "aid3")}, {"aid5", json_u64(o, "aid5")},
        {"aid6", json_u64(o, "aid6")}, {"b1", json_u64(o, "b1")},     {"alpn", json_u64(o, "alpn")},
    };
    for (const auto& [k, r] : bad) EXPECT_EQ(r.error().text(), "giá trị `" + k + "` không hợp lệ") << k;
    EXPECT_EQ(json_u64(o, "aid4").value(), std::optional<std::uint64_t>());
    EXPECT_EQ(json_list(o, "alpn"), (std::vector<std::string>{"h2", "3", "1.50"}));
    EXPECT_EQ(json_list(o, "l"), (std::vector<std::string>{"a", "b"}));
    EXPECT_TRUE(json_bool(o, "b1"));
    EXPECT_FALSE(json_bool(o, "b2"));
    EXPECT_TRUE(json_bool(o, "b3"));
    EXPECT_EQ(json_text(o, "s"), "x");
    EXPECT_EQ(json_value_text(o, "s"), "  x ");
    EXPECT_EQ(json_value_text(o, "e"), std::nullopt);
    EXPECT_EQ(json_value_text(o, "n"), "1e3");
    EXPECT_EQ(json_value_text(o, "b2"), "2");
    EXPECT_EQ(json_value_text(o, "p4"), "true");
    EXPECT_EQ(json_value_text(o, "o"), std::nullopt);
    EXPECT_EQ(json_text(*json_get(o, "alpn"), "x"), std::nullopt);
}

}  // namespace
}  // namespace kavrel::import
