// A proxy's secrets in the connect and check errors the app shows: every secret field (user names and
// plugin options too), in every written form, is "***", while the app's own sentences stay whole.
#include <gtest/gtest.h>

#include "connect_fakes.hpp"
#include "kavrel/core/check/check.hpp"
#include "kavrel/core/connect/connect.hpp"
#include "kavrel/redact/redact.hpp"
#include "kavrel/rt/runtime.hpp"

namespace kavrel::core::test {
namespace {

namespace pr = model::protocol;

// Refuses every start with one text, keeping the secrets it was to mask the engine's output with.
class RefusingEngine : public EngineOps {
  public:
    explicit RefusingEngine(std::string text) : text_(std::move(text)) {}
    asio::awaitable<std::expected<runner::SingBox, std::string>> start(std::filesystem::path,
                                                                       std::filesystem::path,
                                                                       runner::Secrets secrets) override {
        given.push_back(std::move(secrets));
        co_return std::unexpected(text_);
    }
    std::vector<runner::Secrets> given;

  private:
    std::string text_;
};

struct Case {
    const char* name;
    model::Protocol protocol;
    std::string text;    // what the engine or the probe said
    std::string masked;  // what the user reads of it
};

const Case kCases[] = {
    {"json-escaped user name and password", pr::Http{"alice.user", "p\"w/1+2 z", std::nullopt},
     R"(auth {"username":"alice.user","password":"p\"w/1+2 z"} refused)",
     R"(auth {"username":"***","password":"***"} refused)"},
    {"socks user name in a url", pr::Socks5{"bob.socks", "s3cret"},
     "dial socks5://bob.socks:s3cret@h:1080 failed", "dial socks5://***@h:1080 failed"},
    {"percent-encoded password", pr::Trojan{"p w@x/1", {}, std::nullopt},
     "trojan://p%20w%40x%2F1@h:443 refused", "trojan://***@h:443 refused"},
    {"shadowsocks plugin options",
     pr::Shadowsocks{"aes-128-gcm", "ss-pass", "obfs-local", "obfs=http;obfs-host=cdn.secret.example"},
     "plugin obfs-local obfs=http;obfs-host=cdn.secret.example: exit 1", "plugin obfs-local ***: exit 1"},
    {"short password", pr::Trojan{"pw", {}, std::nullopt}, "auth pw refused", "auth *** refused"},
    {"credentials of another url", pr::Vless{"0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0", std::nullopt, {}, {}},
     "via http://other:creds@proxy.example/x", "via http://***@proxy.example/x"},
    // The engine is a Go program: its JSON escapes "<", ">" and "&", and its query form writes "+" for a
    // space.
    {"password as Go's JSON writes it", pr::Trojan{"p w/<é>&1", {}, std::nullopt},
     R"(auth {"password":"p w/\u003cé\u003e\u00261"} refused)", R"(auth {"password":"***"} refused)"},
    {"password as a query value", pr::Trojan{"p w/<é>&1", {}, std::nullopt},
     "auth ?password=p+w%2f%3c%c3%a9%3e%261 refused", "auth ?password=*** refused"},
    // Base64 of a password, or of "user:password", as the engine or the HTTP client writes it.
    {"trojan password in Base64", pr::Trojan{"tr0jan/Pass+word?", {}, std::nullopt},
     "auth dHIwamFuL1Bhc3Mrd29yZD8= refused", "auth *** refused"},
    {"tuic uuid and password in Base64",
     pr::Tuic{"0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0", "tuic-pass", {}, {}, {}},
     "token MGYxZTJkM2MtNGI1YS02OTc4LTg3OTYtYTViNGMzZDJlMWYwOnR1aWMtcGFzcw== refused", "token *** refused"},
    {"basic credentials in url-safe Base64", pr::Http{"alice.user", "p>?>w", std::nullopt},
     R"(header {"Proxy-Authorization":"Basic YWxpY2UudXNlcjpwPj8-dw"})",
     R"(header {"Proxy-Authorization":"Basic ***"})"},
    // Basic credentials with no user: the Base64 of ":" and the password, whatever the protocol.
    {"trojan password after a lone colon", pr::Trojan{"Tr0jan/S3cret+Pw!x", {}, std::nullopt},
     "auth Basic OlRyMGphbi9TM2NyZXQrUHcheA== refused", "auth Basic *** refused"},
    {"shadowsocks password after a lone colon in url-safe Base64",
     pr::Shadowsocks{"aes-128-gcm", "ss>Pass?word~", std::nullopt, std::nullopt}, "token OnNzPlBhc3M_d29yZH4",
     "token ***"},
    {"hysteria2 obfuscation password after a lone colon",
     pr::Hysteria2{"hy2-pass", "salamander", "hy2-Obfs/S3cret", {}, {}, {}}, "obfs Omh5Mi1PYmZzL1MzY3JldA",
     "obfs ***"},
    // The secret inside a longer Base64 text, 0, 1 or 2 bytes into a group of three: after a user name of
    // any length, with other bytes after it. The characters that share bits with those bytes stay.
    {"hysteria2 password after a user name of two bytes",
     pr::Hysteria2{"hy2-S3cret/pass", {}, {}, {}, {}, {}}, "auth Basic YTpoeTItUzNjcmV0L3Bhc3M= refused",
     "auth Basic YTp*** refused"},
    {"socks password after a user name that is not the proxy's", pr::Socks5{"sam", "s0cks-Pass!"},
     "auth Basic cm9vdDpzMGNrcy1QYXNzIQ== refused", "auth Basic cm9vdDp*** refused"},
    {"vless uuid one byte into a group, more bytes after",
     pr::Vless{"0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0", std::nullopt, {}, {}},
     "blob MDEyMzBmMWUyZDNjLTRiNWEtNjk3OC04Nzk2LWE1YjRjM2QyZTFmMHxtb3Jl end", "blob MDEyMz***Hxtb3Jl end"},
    {"vmess uuid at the start of a group, more bytes after",
     pr::Vmess{"0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0", 0, "auto", {}, {}},
     "blob MGYxZTJkM2MtNGI1YS02OTc4LTg3OTYtYTViNGMzZDJlMWYwIiwibiI6MX0= end", "blob ***IiwibiI6MX0= end"},
    {"tuic password one byte into a group in url-safe Base64",
     pr::Tuic{"0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0", "tuic-pass?>", {}, {}, {}}, "blob AXR1aWMtcGFzcz8-AgM",
     "blob AX***AgM"},
    // A UUID is the same credential in any letter case; a secret's text in hex, as Go's %x and %X print it.
    {"vless uuid in capitals", pr::Vless{"0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0", std::nullopt, {}, {}},
     "user 0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0 unknown", "user *** unknown"},
    {"vmess uuid in mixed case", pr::Vmess{"0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0", 0, "auto", {}, {}},
     "id=0F1e2D3c-4B5A-6978-8796-a5b4C3D2E1F0;", "id=***;"},
    {"tuic uuid in capitals holding its password",
     pr::Tuic{"0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0", "8796", {}, {}, {}},
     "tuic 0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0:8796 refused", "tuic ***:*** refused"},
    {"trojan password in lower-case hex", pr::Trojan{"tr0jan/Pass+word?", {}, std::nullopt},
     "key 7472306a616e2f506173732b776f72643f refused", "key *** refused"},
    {"trojan password in upper-case hex", pr::Trojan{"tr0jan/Pass+word?", {}, std::nullopt},
     "key=7472306A616E2F506173732B776F72643F", "key=***"},
    {"short password in hex where it stands alone", pr::Trojan{"pw", {}, std::nullopt},
     "auth 7077 port 17077", "auth *** port 17077"},
    // A Base64 text broken across two lines of the output: both parts go, wherever the break falls (the pair
    // "user:password" is a secret of its own, so its middle goes too).
    {"password in Base64 broken across two lines", pr::Trojan{"tr0jan/Pass+word?", {}, std::nullopt},
     "auth dHIwamFuL1Bh\nc3Mrd29yZD8= refused", "auth ***\n*** refused"},
    {"password in Base64 broken after its first character", pr::Trojan{"tr0jan/Pass+word?", {}, std::nullopt},
     "auth d\r\nHIwamFuL1Bhc3Mrd29yZD8= refused", "auth ***\r\n*** refused"},
    {"user and password in Base64 broken across two lines", pr::Http{"alice.user", "p>?>w0rd!", std::nullopt},
     "Basic YWxpY2UudXNlcjpw\nPj8+dzByZCE= sent", "Basic ***\n*** sent"},
};

TEST(ShownSecrets, ConnectErrorsMaskEveryFormOfEverySecret) {
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        auto engine = std::make_shared<RefusingEngine>(c.text);
        CoreWithFakes f(engine);
        f.set_mode(ConnMode::SystemProxy);
        model::Proxy proxy{"p", "10.9.9.9", 443, c.protocol};
        auto id = f.add(proxy);
        rt::Runtime rt;
        auto r = rt.block_on(core::connect(f.core, id));
        EXPECT_EQ(r, std::unexpected("Không chạy được lõi sing-box: " + c.masked));
        EXPECT_EQ(f.record().error, "Không chạy được lõi sing-box: " + c.masked);
        ASSERT_EQ(engine->given.size(), 2u);
        for (const auto& given : engine->given) EXPECT_EQ(given, redact::secrets(proxy));
    }
}

// The runner's own words before the engine's cause stay readable, even where a secret is one of them.
TEST(ShownSecrets, TheRunnersWordsStayWhole) {
    auto engine =
        std::make_shared<RefusingEngine>("sing-box dừng ngay khi khởi động (mã 1): auth sing refused by khi");
    CoreWithFakes f(engine);
    f.set_mode(ConnMode::SystemProxy);
    auto id = f.add(model::Proxy{"p", "10.9.9.9", 443, pr::Socks5{"khi", "sing"}});
    rt::Runtime rt;
    EXPECT_EQ(
        rt.block_on(core::connect(f.core, id)),
        std::unexpected(std::string("Không chạy được lõi sing-box: sing-box dừng ngay khi khởi động (mã "
                                    "1): auth *** refused by ***")));
}

TEST(ShownSecrets, CheckErrorsMaskWhatTheProbeReported) {
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        auto secrets = redact::secrets(c.protocol);
        auto item = check_error_text(7, check::failed(check::error::Protocol{c.text}), secrets);
        ASSERT_TRUE(item);
        EXPECT_EQ(item->error, "Lỗi giao thức: " + c.masked);
    }
    // The fixed sentences hold no secret, whatever the secrets are.
    auto item = check_error_text(7, check::failed(check::error::Timeout{}), {"gian", "Lỗi"});
    ASSERT_TRUE(item);
    EXPECT_EQ(item->error, "Hết thời gian chờ");
    item = check_error_text(7, check::failed(check::error::Protocol{"Lỗi gian"}), {"gian"});
    ASSERT_TRUE(item);
    EXPECT_EQ(item->error, "Lỗi giao thức: Lỗi ***");
}

}  // namespace
}  // namespace kavrel::core::test
