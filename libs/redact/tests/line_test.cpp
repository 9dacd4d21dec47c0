#include <gtest/gtest.h>

#include <string>

#include "kavrel/redact/line.hpp"

namespace kavrel::redact {
namespace {

struct Case {
    std::string line;
    std::string masked;
};

TEST(MaskLine, HidesCredentialsOfEveryForm) {
    const Case cases[] = {
        {"trojan://s3cr3t@host.example:443#Tokyo", "trojan://***@host.example:443#Tokyo"},
        {"trojan://p@ss/w@rd@1.2.3.4:443", "trojan://***@1.2.3.4:443"},
        {"socks5://user:pa%40ss@1.2.3.4:1080", "socks5://***@1.2.3.4:1080"},
        {"vless://0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0@h.example:443?security=reality&pbk=PUBKEY&sid=1",
         "vless://***@h.example:443?security=reality&pbk=***&sid=1"},
        {"hy2://h.example:443?obfs-password=hunter2&sni=x", "hy2://h.example:443?obfs-password=***&sni=x"},
        {"vmess://eyJhZGQiOiJ2LmV4YW1wbGUifQ==#n", "vmess://***#n"},
        {"ss://YWVzLTI1Ni1nY206cHdAMS4yLjMuNDo4Mzg4", "ss://***"},
        {"socks5://1.2.3.4:1080:user:hunter2", "socks5://1.2.3.4:1080:***:***"},
        {"1.2.3.4:8080:alice:hunter2", "1.2.3.4:8080:***:***"},
        {"alice:hunter2@1.2.3.4:8080", "***:***@1.2.3.4:8080"},
        {"alice:hunter2:myhost:80", "***:***:***:80"},
        {"[2001:db8::1]:1080:alice:hunter2", "[2001:db8::1]:1080:***:***"},
        {"1.2.3.4 8080 alice hunter2", "1.2.3.4 8080 *** ***"},
        {R"({"type":"trojan","password":"hunter2","tag":"a"})",
         R"({"type":"trojan","password":"***","tag":"a"})"},
        {"  - {name: a, type: ss, password: hunter2, cipher: x}",
         "  - {name: a, type: ss, password: ***, cipher: x}"},
        {"    uuid: 0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0", "    uuid: ***"},
        {"PrivateKey = yAnz5TF+lXXJte14tji3zlMNq+hd2rYUIgJBgB3fBmk=", "PrivateKey = ***"},
        {"[Interface]", "[Interface]"},
        {"    password: my secret words # note", "    password: *** # note"},
        {"auth = two words", "auth = ***"},
        {"- name: plain", "- name: plain"},
        {R"({"x": "0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0"})", R"({"x": "***"})"},
        // A host, a port (even a mistyped one) and a path are never credentials.
        {"socks5://a.example.com:+443", "socks5://a.example.com:+443"},
        {"socks5://a.example.com:99999/" + std::string(60, 'b') + "1",
         "socks5://a.example.com:99999/" + std::string(60, 'b') + "1"},
        {"1.2.3.4:+443", "1.2.3.4:+443"},
        {"[2001:db8::1]:99999", "[2001:db8::1]:99999"},
        {"h.example:s3cret", "h.example:***"},
        {"alice:hunter2", "***:***"},
    };
    for (const auto& c : cases) EXPECT_EQ(mask_line(c.line).text, c.masked) << c.line;
}

TEST(MaskLine, DerivedTextsLoseTheSameSecrets) {
    struct Derived {
        std::string line;
        std::string text;
        std::string masked;
    } cases[] = {
        {"alice:hunter2:myhost:80", "cổng không hợp lệ: hunter2", "cổng không hợp lệ: ***"},
        {"alice:pw:myhost:80", "cổng không hợp lệ: pw", "cổng không hợp lệ: ***"},
        {"socks5://u:p%2Fw@x", "máy chủ không hợp lệ: p/w@x", "máy chủ không hợp lệ: ***@x"},
        {"1.2.3.4:80", "thiếu cổng", "thiếu cổng"},
        {"socks5://a.example.com:+443", "cổng không hợp lệ: +443", "cổng không hợp lệ: +443"},
        {"1.2.3.4:+443", "cổng không hợp lệ: +443", "cổng không hợp lệ: +443"},
        {"socks5://a.example.com:99999/" + std::string(60, 'b') + "1", "cổng không hợp lệ: 99999",
         "cổng không hợp lệ: 99999"},
    };
    for (const auto& c : cases) EXPECT_EQ(mask_text(c.text, mask_line(c.line)), c.masked) << c.line;
}

// Only the start of a longer line is at hand: a link's user info may run on past it, and the end of any other
// line may be the start of a secret.
TEST(MaskLine, TheStartOfALongerLine) {
    const Case cases[] = {
        {"trojan://correct!horse!battery", "trojan://***"},
        {"trojan://p@ss/word!and!more", "trojan://***"},
        {"1.2.3.4:8080:alice:correct!hor", "1.2.3.4:8080:***:***"},
        {"- {name: a, password: hunter", "- {name: a, password: ***"},
        {"{\"note\": \"plain words then corr", "{\"note\": \"plain words then ***"},
        {"wordswithoutanyend", "***"},
    };
    for (const auto& c : cases) EXPECT_EQ(mask_line(c.line, true).text, c.masked) << c.line;
    EXPECT_EQ(mask_line("trojan://correct!horse!battery").text, "trojan://correct!horse!battery")
        << "a whole line without user info has none";
}

// A detail cut to its length ends in "…": a secret of the line that the cut split is masked there too.
TEST(MaskLine, ADetailCutInASecretLosesItsStart) {
    auto line =
        mask_line("vless://0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0@h:443?type=SuperSecretPasswordValue1234567");
    EXPECT_EQ(line.text, "vless://***@h:443?***");
    struct Derived {
        std::string text;
        std::string masked;
    } cases[] = {
        {"chưa hỗ trợ: transport supersecretpassword…", "chưa hỗ trợ: transport ***…"},
        {"chưa hỗ trợ: transport SuperSecretPasswordValue1234567", "chưa hỗ trợ: transport ***"},
        {"chưa hỗ trợ: transport grpc-or-somethin…", "chưa hỗ trợ: transport grpc-or-somethin…"},
    };
    for (const auto& c : cases) EXPECT_EQ(mask_text(c.text, line), c.masked) << c.text;
}

TEST(MaskLine, RepeatsOfASecretAreMaskedToo) {
    auto m = mask_line("trojan://hunter2@h.example:443#hunter2");
    EXPECT_EQ(m.text.find("hunter2"), std::string::npos);
}

}  // namespace
}  // namespace kavrel::redact
