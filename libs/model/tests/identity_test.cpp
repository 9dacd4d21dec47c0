// Dedupe key, address and default name. The dedupe keys are pinned byte for byte: they feed a stored hash.
#include <gtest/gtest.h>

#include "kavrel/model/identity.hpp"
#include "kavrel/model/proxy_json.hpp"

namespace kavrel::model {
namespace {

// The capitals in the server name matter to the tests below: one of them writes sni.example over
// it and expects a different key, which could not happen if the value were lower case already.
// Reality has no short id here, so the vmess key also shows an unset optional deep inside a nested
// record, as "short_id":null.
Tls sample_tls() {
    return Tls{"SNI.example", false, {"h2"}, "chrome", Reality{"pk", std::nullopt}};
}

// One row of the pinned table. Its name becomes the suffix of the generated test's name, so it
// must be unique and made of letters, digits and underscores, as GoogleTest demands.
struct KeyCase {
    const char* name;
    Proxy proxy;
    const char* key;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of KeyCase.
// Without it a failing row would be shown as the raw bytes of the struct.
void PrintTo(const KeyCase& c, std::ostream* os) {
    *os << c.name;
}

class DedupeKey : public testing::TestWithParam<KeyCase> {};

TEST_P(DedupeKey, IsPinnedByteForByte) {
    EXPECT_EQ(dedupe_key(GetParam().proxy), GetParam().key);
}

INSTANTIATE_TEST_SUITE_P(
    EveryKind, DedupeKey,
    testing::Values(
        KeyCase{"http", Proxy{"n", "2001:DB8::1", 443, protocol::Http{}},
                R"(2001:db8::1|443|{"type":"http","username":null,"password":null,"tls":null})"},
        KeyCase{"https", Proxy{"n", "Proxy.Example", 0, protocol::Http{"u", "p", Tls{}}},
                R"(proxy.example|0|{"type":"http","username":"u","password":"p","tls":{"server_name":null,)"
                R"("insecure":false,"alpn":[],"fingerprint":null,"reality":null}})"},
        KeyCase{"socks5", Proxy{"n", "HÖST.de", 65535, protocol::Socks5{"a\"b", std::nullopt}},
                R"(hÖst.de|65535|{"type":"socks5","username":"a\"b","password":null})"},
        KeyCase{"shadowsocks",
                Proxy{"n", "1.2.3.4", 8388,
                      protocol::Shadowsocks{"aes-256-gcm", "p/\x7f\x1f", "obfs-local", "obfs=http"}},
                "1.2.3.4|8388|{\"type\":\"shadowsocks\",\"method\":\"aes-256-gcm\",\"password\":\"p/"
                "\x7f\\u001f\","
                "\"plugin\":\"obfs-local\",\"plugin_opts\":\"obfs=http\"}"},
        KeyCase{
            "vmess",
            Proxy{"n", "v.example", 10086,
                  protocol::Vmess{"b831381d-6324-4d53-ad4f-8cda48b30811", 0, "auto",
                                  transport::Ws{"/ws", "cdn.example"}, sample_tls()}},
            R"(v.example|10086|{"type":"vmess","uuid":"b831381d-6324-4d53-ad4f-8cda48b30811","alter_id":0,)"
            R"("security":"auto","transport":{"type":"ws","path":"/ws","host":"cdn.example"},"tls":{)"
            R"("server_name":"SNI.example","insecure":false,"alpn":["h2"],"fingerprint":"chrome",)"
            R"("reality":{"public_key":"pk","short_id":null}}})"},
        KeyCase{
            "vless",
            Proxy{"n", "vl.example", 443,
                  protocol::Vless{"id", "xtls-rprx-vision", transport::Grpc{"svc"}, std::nullopt}},
            R"(vl.example|443|{"type":"vless","uuid":"id","flow":"xtls-rprx-vision","transport":{"type":"grpc",)"
            R"("service_name":"svc"},"tls":null})"},
        KeyCase{"trojan",
                Proxy{"n", "t.example", 443,
                      protocol::Trojan{"pw", transport::Http{std::nullopt, {"a", "b"}}, std::nullopt}},
                R"(t.example|443|{"type":"trojan","password":"pw","transport":{"type":"http","path":null,)"
                R"("host":["a","b"]},"tls":null})"},
        KeyCase{
            "hysteria2",
            Proxy{
                "n", "h.example", 443,
                protocol::Hysteria2{"pw", "salamander", "ob", 100, std::nullopt, Tls{"h", true, {}, {}, {}}}},
            R"(h.example|443|{"type":"hysteria2","password":"pw","obfs":"salamander","obfs_password":"ob",)"
            R"("up_mbps":100,"down_mbps":null,"tls":{"server_name":"h","insecure":true,"alpn":[],)"
            R"("fingerprint":null,"reality":null}})"},
        KeyCase{
            "tuic",
            Proxy{"n", "tu.example", 443,
                  protocol::Tuic{"id", "pw", "bbr", std::nullopt, Tls{std::nullopt, false, {"h3"}, {}, {}}}},
            R"(tu.example|443|{"type":"tuic","uuid":"id","password":"pw","congestion_control":"bbr",)"
            R"("udp_relay_mode":null,"tls":{"server_name":null,"insecure":false,"alpn":["h3"],)"
            R"("fingerprint":null,"reality":null}})"},
        KeyCase{"wire_guard",
                Proxy{"n", "wg.example", 51820,
                      protocol::WireGuard{"priv",
                                          "pub",
                                          std::nullopt,
                                          {"10.0.0.2/32"},
                                          1420,
                                          std::vector<std::uint8_t>{1, 2, 255}}},
                R"(wg.example|51820|{"type":"wire_guard","private_key":"priv","peer_public_key":"pub",)"
                R"("pre_shared_key":null,"local_address":["10.0.0.2/32"],"mtu":1420,"reserved":[1,2,255]})"},
        KeyCase{"http_upgrade",
                Proxy{"n", "u.example", 80,
                      protocol::Vless{"id", std::nullopt, transport::HttpUpgrade{}, std::nullopt}},
                R"(u.example|80|{"type":"vless","uuid":"id","flow":null,"transport":{"type":"http_upgrade",)"
                R"("path":null,"host":null},"tls":null})"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DedupeKeyIdentity, NameAndAsciiCaseOfServerDoNotCountButFieldCaseDoes) {
    Proxy a{"one", "Example.COM", 443, protocol::Trojan{"pw", std::nullopt, sample_tls()}};
    // The copy differs from a only in the two fields changed next, so equal keys show that neither
    // the name nor the ASCII case of the server counts.
    Proxy b = a;
    b.name = "two";
    b.server = "example.com";
    EXPECT_EQ(dedupe_key(a), dedupe_key(b));

    Proxy c = a;
    // std::get throws unless the copy holds a Trojan, and the arrow needs its TLS to be set; both
    // follow from how a is built. Just the case of one nested field changes, so lowering the whole
    // key instead of the server alone would make this check fail.
    std::get<protocol::Trojan>(c.protocol).tls->server_name = "sni.example";
    EXPECT_NE(dedupe_key(a), dedupe_key(c));

    Proxy d = a;
    d.server = "ÉXAMPLE.com";  // non-ASCII letters keep their case
    // The cut counts bytes, not letters: É takes two in UTF-8, xample six, .com four and the bar
    // one, which makes 13.
    EXPECT_EQ(dedupe_key(d).substr(0, 13), "Éxample.com|");
}

struct NameCase {
    Proxy proxy;
    const char* address;
    const char* name;
};

TEST(DefaultName, SchemeWordAndBrackets) {
    // A host with a colon in it goes into brackets, whether or not it is a real IPv6 address: odd:
    // becomes [odd:]. The default name is a scheme word, a space and that address. TLS turns http
    // into https but leaves vmess as it is, and the word wireguard has no underscore, unlike the
    // JSON tag wire_guard.
    const NameCase cases[] = {
        {Proxy{"", "2001:DB8::1", 443, protocol::Http{}}, "[2001:DB8::1]:443", "http [2001:DB8::1]:443"},
        {Proxy{"", "h", 8443, protocol::Http{std::nullopt, std::nullopt, Tls{}}}, "h:8443", "https h:8443"},
        {Proxy{"", "H.Example", 1080, protocol::Socks5{}}, "H.Example:1080", "socks5 H.Example:1080"},
        {Proxy{"", "s", 1, protocol::Shadowsocks{}}, "s:1", "shadowsocks s:1"},
        {Proxy{"", "s", 2, protocol::Vmess{"u", 0, "", std::nullopt, Tls{}}}, "s:2", "vmess s:2"},
        {Proxy{"", "s", 3, protocol::Vless{}}, "s:3", "vless s:3"},
        {Proxy{"", "s", 4, protocol::Trojan{}}, "s:4", "trojan s:4"},
        {Proxy{"", "s", 5, protocol::Hysteria2{}}, "s:5", "hysteria2 s:5"},
        {Proxy{"", "s", 6, protocol::Tuic{}}, "s:6", "tuic s:6"},
        {Proxy{"", "fe80::1%eth0", 0, protocol::WireGuard{}}, "[fe80::1%eth0]:0",
         "wireguard [fe80::1%eth0]:0"},
        {Proxy{"", "odd:", 65535, protocol::Socks5{}}, "[odd:]:65535", "socks5 [odd:]:65535"},
    };
    for (const auto& c : cases) {
        // The server keeps its letter case here, so H.Example stays as written although dedupe_key
        // would lower it.
        EXPECT_EQ(address(c.proxy), c.address);
        EXPECT_EQ(default_name(c.proxy), c.name);
    }
}

}  // namespace
}  // namespace kavrel::model
