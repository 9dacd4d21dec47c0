// Links and lists as other programs write them: one table per kind of writer habit, each input with what it
// imports or the refusal, and every imported record's engine document through the real engine's check.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "brief.hpp"
#include "engine_support.hpp"
#include "kavrel/import/import.hpp"
#include "kavrel/import/text.hpp"
#include "kavrel/singbox/config.hpp"
#include "kavrel/testkit/testkit.hpp"
#include "kavrel/text/base64.hpp"

namespace kavrel::engine_test {
namespace {

using import::test::brief;
using import::test::kRealityKey;
using import::test::kSsKey16;
using import::test::kSsKey32;

const std::string kUuid = "bf000d23-0752-40b4-affe-68f7707a9661";

struct Case {
    std::string input;
    std::string want;  // the imported record in brief, or "ERR " and the refusal
};

std::string b64(std::string_view plain) {
    return text::encode_base64(plain);
}

// Imports every input as pasted text, compares, then checks the document of each imported record.
void run(const std::vector<Case>& cases) {
    std::vector<model::Proxy> imported;
    for (const auto& c : cases) {
        auto outcome = import::import_text(c.input, import::PlainKind::Http);
        std::string got = "?";
        if (outcome.proxies.size() == 1 && outcome.failures.empty()) {
            got = brief(outcome.proxies[0]);
            imported.push_back(outcome.proxies[0]);
        } else if (outcome.proxies.empty() && outcome.failures.size() == 1) {
            got = "ERR " + outcome.failures[0].reason;
        }
        EXPECT_EQ(got, c.want) << c.input;
    }
    if (!testkit::require_engine()) return;
    testkit::TempDir dir("kavrel-import-check");
    for (const auto& proxy : imported) {
        auto doc = singbox::build_check_config({{proxy, 30000}});
        ASSERT_TRUE(doc.has_value()) << brief(proxy);
        EXPECT_EQ(check(dir / "check.json", *doc), std::nullopt) << brief(proxy);
    }
}

TEST(ImportAsOthersWrite, SocksUserInfoInBase64) {
    run({
        {"socks://c29ja3N1c2VyOnNvY2tzcGFzcw==@127.0.0.1:1081#sk",
         R"({"name":"sk","server":"127.0.0.1","port":1081,"protocol":{"type":"socks5","username":"socksuser","password":"sockspass"}})"},
        {"socks5://" + b64("user:p@ss:w") + "@s.example:1080",
         R"({"name":"socks5 s.example:1080","server":"s.example","port":1080,"protocol":{"type":"socks5","username":"user","password":"p@ss:w"}})"},
        {"socks5h://" + b64("user:") + "@s.example:1080",
         R"({"name":"socks5 s.example:1080","server":"s.example","port":1080,"protocol":{"type":"socks5","username":"user"}})"},
        // Decoded without ":", or not UTF-8: the user info is a plain user name.
        {"socks5://dXNlcg==@s.example:1080",
         R"({"name":"socks5 s.example:1080","server":"s.example","port":1080,"protocol":{"type":"socks5","username":"dXNlcg=="}})"},
        {"socks5://%2Fzr%2B@s.example:1080",
         R"({"name":"socks5 s.example:1080","server":"s.example","port":1080,"protocol":{"type":"socks5","username":"/zr+"}})"},
        {"socks://alice:c2VjcmV0@s.example:1080",
         R"({"name":"socks5 s.example:1080","server":"s.example","port":1080,"protocol":{"type":"socks5","username":"alice","password":"c2VjcmV0"}})"},
        // Only SOCKS links: an HTTP user name stays as written.
        {"http://c29ja3N1c2VyOnNvY2tzcGFzcw==@h.example:8080",
         R"({"name":"http h.example:8080","server":"h.example","port":8080,"protocol":{"type":"http","username":"c29ja3N1c2VyOnNvY2tzcGFzcw=="}})"},
    });
}

// Shell scripts write a "+" into passwords and paths unencoded: it stays a "+". Only bandwidths, which
// form-encoding writers give as "100+mbps", read it as a blank.
TEST(ImportAsOthersWrite, PlusInQueryValuesIsABlankOnlyInBandwidths) {
    run({
        {"hy2://auth@h.example:443?up=100+mbps&down=200+mbps",
         R"({"name":"hysteria2 h.example:443","server":"h.example","port":443,"protocol":{"type":"hysteria2","password":"auth","up_mbps":100,"down_mbps":200,"tls":{}}})"},
        {"hy2://auth@h.example:443?obfs-password=a+b",
         R"({"name":"hysteria2 h.example:443","server":"h.example","port":443,"protocol":{"type":"hysteria2","password":"auth","obfs":"salamander","obfs_password":"a+b","tls":{}}})"},
        {"hy2://auth@h.example:443?obfs-password=a%2Bb",
         R"({"name":"hysteria2 h.example:443","server":"h.example","port":443,"protocol":{"type":"hysteria2","password":"auth","obfs":"salamander","obfs_password":"a+b","tls":{}}})"},
        {"trojan://p+w@t.example:443?type=ws&path=%2Fa+b#x+y",
         R"({"name":"x+y","server":"t.example","port":443,"protocol":{"type":"trojan","password":"p+w","transport":{"type":"ws","path":"/a+b"}}})"},
    });
}

TEST(ImportAsOthersWrite, APinnedCertificateIsNeverDroppedForInsecure) {
    const std::string pin = "ERR chưa hỗ trợ: pinSHA256 (ghim chứng chỉ)";
    run({
        {"hysteria2://pw@h.example:443?insecure=1&pinSHA256=" + std::string(64, 'a') + "#p", pin},
        {"hy2://pw@h.example:443?pinsha256=AB:CD:EF", pin},
        {"hy2://pw@h.example:443?insecure=1&sni=s.example",
         R"({"name":"hysteria2 h.example:443","server":"h.example","port":443,"protocol":{"type":"hysteria2","password":"pw","tls":{"server_name":"s.example","insecure":true}}})"},
        // An empty pin asks for nothing.
        {"hy2://pw@h.example:443?pinSHA256=",
         R"({"name":"hysteria2 h.example:443","server":"h.example","port":443,"protocol":{"type":"hysteria2","password":"pw","tls":{}}})"},
    });
}

TEST(ImportAsOthersWrite, TransportKeysAreCarriedOrRefusedByName) {
    const std::string creds = b64("aes-128-gcm:pw");
    const std::string whole = b64("aes-128-gcm:pw@s.example:8388");
    const std::string ss =
        R"({"name":"%s","server":"s.example","port":8388,"protocol":{"type":"shadowsocks","method":"aes-128-gcm","password":"pw"%s}})";
    auto ss_want = [&](std::string name, std::string plugin) {
        std::string out = ss;
        out.replace(out.find("%s"), 2, name);
        out.replace(out.find("%s"), 2, plugin);
        return out;
    };
    auto vless = [&](std::string query) { return "vless://" + kUuid + "@v.example:443?" + query; };
    auto vless_ws = [&](std::string path) {
        return R"({"name":"vless v.example:443","server":"v.example","port":443,"protocol":{"type":"vless","uuid":")" +
               kUuid + R"(","transport":{"type":"ws","path":")" + path +
               R"("},"tls":{"server_name":"v.example"}}})";
    };
    run({
        // Shadowsocks has no transport in the engine: a V2Ray transport, TLS or shadow-tls is refused.
        {"ss://" + creds + "@s.example:8388?type=ws&security=tls&host=c.example#a",
         "ERR chưa hỗ trợ: type=ws"},
        {"ss://" + creds + "@s.example:8388?security=tls#a", "ERR chưa hỗ trợ: security=tls"},
        {"ss://" + creds + "@s.example:8388?shadow-tls=" + b64(R"({"host":"r.example","port":"443"})") + "#a",
         "ERR chưa hỗ trợ: shadow-tls"},
        {"ss://" + creds + "@s.example:8388?type=tcp#a", ss_want("a", "")},
        // The whole-Base64 form reads its query like the other form.
        {"ss://" + whole + "?plugin=v2ray-plugin%3Bmode%3Dwebsocket%3Bhost%3Dc.example#old",
         ss_want("old", R"(,"plugin":"v2ray-plugin","plugin_opts":"mode=websocket;host=c.example")")},
        {"ss://" + whole + "/?plugin=obfs-local;obfs=http;obfs-host=c.example#old",
         ss_want("old", R"(,"plugin":"obfs-local","plugin_opts":"obfs=http;obfs-host=c.example")")},
        {"ss://" + whole + "?type=ws#old", "ERR chưa hỗ trợ: type=ws"},
        {"ss://" + whole + "?plugin=kcptun#old", "ERR chưa hỗ trợ: plugin kcptun"},
        // Trojan: the older "ws=1" form is a WebSocket transport; plugins and obfuscations are refused.
        {"trojan://pw@t.example:443?ws=1&wspath=%2Fws&host=c.example&sni=c.example",
         R"({"name":"trojan t.example:443","server":"t.example","port":443,"protocol":{"type":"trojan","password":"pw","transport":{"type":"ws","path":"/ws","host":"c.example"},"tls":{"server_name":"c.example"}}})"},
        {"trojan://pw@t.example:443?plugin=obfs-local;obfs=websocket;obfs-host=c.example",
         "ERR chưa hỗ trợ: plugin obfs-local"},
        {"trojan://pw@t.example:443?obfs=websocket&obfsParam=c.example&path=/ws",
         "ERR chưa hỗ trợ: obfs websocket"},
        // Early data as its own key goes into the WebSocket path, the engine's Sec-WebSocket-Protocol form.
        {vless("type=ws&path=%2Fws&ed=2048&eh=Sec-WebSocket-Protocol&security=tls&sni=v.example"),
         vless_ws("/ws?ed=2048")},
        {vless("type=ws&ed=2048&security=tls&sni=v.example"), vless_ws("/?ed=2048")},
        {vless("type=ws&path=%2Fws%3Fed%3D1024&ed=2048&security=tls&sni=v.example"), vless_ws("/ws?ed=1024")},
        {vless("type=ws&path=%2Fws&ed=2048&eh=X-Early"), "ERR chưa hỗ trợ: eh=***"},
        {vless("type=ws&ed=lots"), "ERR chưa hỗ trợ: ed=***"},
        {vless("type=httpupgrade&path=%2Fu&ed=2048"), "ERR chưa hỗ trợ: ed=***"},
    });
}

TEST(ImportAsOthersWrite, KeysTheEngineCannotTakeAreRefused) {
    const std::string reality_text = "ERR khoá công khai REALITY không hợp lệ (cần base64url 32 byte)";
    const std::string short_id_text =
        "ERR short id REALITY không hợp lệ (cần tối đa 16 chữ số hex, số chữ số chẵn)";
    auto vless = [&](std::string pbk, std::string sid) {
        return "vless://" + kUuid + "@v.example:443?security=reality&sni=v.example&pbk=" + pbk +
               "&sid=" + sid;
    };
    auto vless_want = [&](std::string sid) {
        return R"({"name":"vless v.example:443","server":"v.example","port":443,"protocol":{"type":"vless","uuid":")" +
               kUuid + R"(","tls":{"server_name":"v.example","reality":{"public_key":")" + kRealityKey +
               "\"" + (sid.empty() ? "" : R"(,"short_id":")" + sid + "\"") + "}}}}";
    };
    auto ss = [](std::string method, std::string key) {
        std::string encoded;
        for (char c : key)
            encoded += c == '/' ? "%2F" : c == '+' ? "%2B" : c == '=' ? "%3D" : std::string(1, c);
        return "ss://" + method + ":" + encoded + "@s.example:8388";
    };
    auto ss_want = [](std::string method, std::string key) {
        return R"({"name":"shadowsocks s.example:8388","server":"s.example","port":8388,"protocol":{"type":"shadowsocks","method":")" +
               method + R"(","password":")" + key + R"("}})";
    };
    // The same key in the standard alphabet ("+" written as %2B).
    std::string standard_alphabet = std::string(kRealityKey).replace(32, 1, "%2B");
    run({
        {vless(kRealityKey, "0123456789abcdef"), vless_want("0123456789abcdef")},
        {vless(kRealityKey, ""), vless_want("")},
        {vless(import::test::kRealityKey + std::string("%3D"), "ab"), reality_text},
        {vless(standard_alphabet, "ab"), reality_text},
        {vless("K", "ab"), reality_text},
        {vless(kRealityKey, "abc"), short_id_text},
        {vless(kRealityKey, "0123456789abcdef01"), short_id_text},
        {ss("2022-blake3-aes-128-gcm", kSsKey16), ss_want("2022-blake3-aes-128-gcm", kSsKey16)},
        {ss("2022-blake3-aes-256-gcm", std::string(kSsKey32) + ":" + kSsKey32),
         ss_want("2022-blake3-aes-256-gcm", std::string(kSsKey32) + ":" + kSsKey32)},
        {ss("2022-blake3-aes-128-gcm", kSsKey32),
         "ERR khoá Shadowsocks 2022 không hợp lệ (cần base64 16 byte)"},
        {ss("2022-blake3-chacha20-poly1305", "c2VjcmV0"),
         "ERR khoá Shadowsocks 2022 không hợp lệ (cần base64 32 byte)"},
        // The same rules in the other forms.
        {R"({"type":"vless","tag":"r","server":"v.example","server_port":443,"uuid":")" + kUuid +
             R"(","tls":{"enabled":true,"reality":{"enabled":true,"public_key":")" + kRealityKey +
             R"(","short_id":"abc"}}})",
         short_id_text},
        {"proxies:\n  - {name: r, type: vless, server: v.example, port: 443, uuid: " + kUuid +
             ", tls: true, reality-opts: {public-key: c2VjcmV0}}\n",
         reality_text},
        {"proxies:\n  - {name: s, type: ss, server: s.example, port: 8388, cipher: 2022-blake3-aes-256-gcm, "
         "password: " +
             std::string(kSsKey16) + "}\n",
         "ERR khoá Shadowsocks 2022 không hợp lệ (cần base64 32 byte)"},
    });
}

TEST(ImportAsOthersWrite, YamlMergeKeys) {
    const std::string base =
        "base: &base\n"
        "  type: ss\n"
        "  cipher: aes-128-gcm\n"
        "  password: pw\n"
        "  port: 1\n"
        "tls: &tls {sni: t.example, skip-cert-verify: false}\n";
    run({
        // A mapping merged: the item's own keys win.
        {base + "proxies:\n  - <<: *base\n    name: a\n    server: s.example\n    port: 8388\n",
         R"({"name":"a","server":"s.example","port":8388,"protocol":{"type":"shadowsocks","method":"aes-128-gcm","password":"pw"}})"},
        // A list of mappings: the earlier ones win, and an own key written before the merge still wins.
        {base + "proxies:\n  - name: b\n    <<: [{type: trojan, password: first}, *base, *tls]\n"
                "    server: t.example\n    port: 443\n",
         R"({"name":"b","server":"t.example","port":443,"protocol":{"type":"trojan","password":"first","tls":{"server_name":"t.example"}}})"},
        // A merged mapping may merge another.
        {base + "more: &more {<<: *base, password: other}\nproxies:\n  - {<<: *more, server: s.example}\n",
         R"({"name":"shadowsocks s.example:1","server":"s.example","port":1,"protocol":{"type":"shadowsocks","method":"aes-128-gcm","password":"other"}})"},
        // A quoted "<<" is an ordinary key.
        {base + "proxies:\n  - {\"<<\": *base, type: socks5, server: s.example, port: 1080}\n",
         R"({"name":"socks5 s.example:1080","server":"s.example","port":1080,"protocol":{"type":"socks5"}})"},
        {"proxies:\n  - <<: 5\n    type: socks5\n", "ERR YAML không hợp lệ"},
        {"proxies:\n  - <<: [{type: socks5}, 5]\n    server: s.example\n", "ERR YAML không hợp lệ"},
    });
}

}  // namespace
}  // namespace kavrel::engine_test
