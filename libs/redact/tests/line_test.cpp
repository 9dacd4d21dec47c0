#include <gtest/gtest.h>

#include <string>

#include "kavrel/redact/line.hpp"
#include "kavrel/redact/mask.hpp"
#include "kavrel/redact/redact.hpp"

#include "../src/masking.hpp"

namespace kavrel::redact {
namespace {

struct Case {
    std::string line;
    std::string masked;
};

// The line with every secret the scan found in it masked, longest first.
std::string found(std::string_view line, bool cut = false) {
    return mask_each(line, longest_first(line_secrets(line, cut)));
}

TEST(LineSecrets, AreTheCredentialsOfEveryForm) {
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
        {"alice:hunter2@h.example:1?x=1", "***:***@h.example:1?x=1"},
        {"alice@h.example:1?x=1", "***@h.example:1?x=1"},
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
        // A key before "=" or ": " is a name, a mistyped port a port, and a password may look like an
        // address.
        {"password = hunter2 1.2.3.4:99999", "password = ***"},
        {"proxy = 1.2.3.4:99999", "proxy = 1.2.3.4:99999"},
        {"- server: alice:hunter2@1.2.3.4", "- server: ***@1.2.3.4"},
        {"1.2.3.4:80a", "1.2.3.4:80a"},
        {"1.2.3.4:80a:alice:hunter2", "1.2.3.4:80a:***:***"},
        {"alice:10.20.30.40:1.2.3.4:99999", "***:***:1.2.3.4:99999"},
        // Only " #" starts a comment.
        {"password: ab#cd#ef12", "password: ***"},
        {"password: ab#cd #ef12", "password: *** #ef12"},
        // Fields joined by commas, the host without a dot.
        {"proxyhost,99999,alice,hunter2", "proxyhost,99999,***,***"},
        {"localhost,8080,alice,hunter2", "localhost,8080,***,***"},
        {"host,port,user,password", "host,port,user,password"},
        {"alice:80a:h.example:80", "***:***:h.example:80"},
        // A server holding user info, in a YAML or JSON member.
        {"  - {name: a, server: alice:hunter2@1.2.3.4, port: 1}",
         "  - {name: a, server: ***@1.2.3.4, port: 1}"},
        {R"("server": "alice:hunter2@1.2.3.4",)", R"("server": "***@1.2.3.4",)"},
    };
    for (const auto& c : cases) EXPECT_EQ(found(c.line), c.masked) << c.line;
}

TEST(LineSecrets, DerivedTextsLoseTheSameSecrets) {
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
        {"1.2.3.4:80a", "cổng không hợp lệ: 80a", "cổng không hợp lệ: 80a"},
        // A percent-encoded password cut in the detail: nothing of it after its mask.
        {"socks5://P%40ss%40Secret%2F" + std::string(70, 'Z') + ":1",
         "máy chủ không hợp lệ: P%40ss%40Secret%2F" + std::string(42, 'Z') + "…",
         "máy chủ không hợp lệ: ***…"},
        {"socks5://alice:P%40ss%40Secret%2F" + std::string(70, 'Z') + ":1",
         "máy chủ không hợp lệ: alice:P%40ss%40Secret%2F" + std::string(36, 'Z') + "…",
         "máy chủ không hợp lệ: ***:***…"},
        // A piece of signs (the "=" of a Base64 end) is no secret word.
        {"ss://aes-256-gcm:hunter2@1.2.3.4:1?type=ws&k=abcd==", "chưa hỗ trợ: type=ws",
         "chưa hỗ trợ: type=ws"},
        {"vless://u@h:1?security=x&pbk=abcd=", "chưa hỗ trợ: security=x", "chưa hỗ trợ: security=x"},
    };
    for (const auto& c : cases) EXPECT_EQ(mask_text(c.text, line_secrets(c.line)), c.masked) << c.line;
}

// Only the start of a longer line is at hand: a link's user info may run on past it, and the end of any other
// line may be the start of a secret.
TEST(LineSecrets, OfTheStartOfALongerLine) {
    const Case cases[] = {
        {"trojan://correct!horse!battery", "trojan://***"},
        {"trojan://p@ss/word!and!more", "trojan://***"},
        {"1.2.3.4:8080:alice:correct!hor", "1.2.3.4:8080:***:***"},
        {"- {name: a, password: hunter", "- {name: a, password: ***"},
        {"{\"note\": \"plain words then corr", "{\"note\": \"plain words then ***"},
        {"wordswithoutanyend", "***"},
    };
    for (const auto& c : cases) EXPECT_EQ(found(c.line, true), c.masked) << c.line;
    EXPECT_EQ(found("trojan://correct!horse!battery"), "trojan://correct!horse!battery")
        << "a whole line without user info has none";
}

// A detail cut to its length ends in "…": a secret of the line that the cut split is masked there too.
TEST(LineSecrets, ADetailCutInASecretLosesItsStart) {
    const std::string source =
        "vless://0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0@h:443?type=SuperSecretPasswordValue1234567";
    auto line = line_secrets(source);
    EXPECT_EQ(found(source), "vless://***@h:443?***");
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

// A line whose pieces are the mask's own "*": masking its reason must not find them again in each mask.
TEST(LineSecrets, PiecesTheMaskSpellsDoNotGrowTheText) {
    std::string line;
    for (int i = 0; i < 20; ++i) line += "id-:*:**:wid-:*:*:";
    auto out = mask_text("cổng không hợp lệ: " + line, line_secrets(line));
    EXPECT_LE(out.size(), 3 * line.size() + 40) << out;
}

TEST(LineSecrets, RepeatsOfASecretAreMaskedToo) {
    EXPECT_EQ(found("trojan://hunter2@h.example:443#hunter2"), "trojan://***@h.example:443#***");
}

// What a refused entry shows: the first rule that fits, each keeping only what cannot be a credential.
TEST(MaskLine, TheFirstRuleThatFitsGivesTheText) {
    auto repeat = [](std::string_view s, std::size_t n) {
        std::string out;
        for (std::size_t i = 0; i < n; ++i) out += s;
        return out;
    };
    const Case cases[] = {
        // A link: the scheme, then the authority from the last "@" of the rest, or nothing of the rest.
        {"vless://0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0@h.example:443/p?security=reality&pbk=K#Tokyo",
         "vless://***@h.example:443"},
        {"trojan://p@ss@1.2.3.4:443?sni=x", "trojan://***@1.2.3.4:443"},
        {"http://h.example/a@b.example/c", "http://***@b.example"},
        {"trojan://@h.example:1#n", "trojan://***@h.example:1"},
        {"vmess://eyJhZGQiOiJ2LmV4YW1wbGUifQ==", "vmess://***"},
        {"http://1.2.3.4:99999/path/hunter2#n", "http://***"},
        {"socks5://", "socks5://"},
        // JSON and anything quoted or braced.
        {R"({"type":"trojan","password":"hunter2"})", "***"},
        {"- {name: a, password: hunter2}", "***"},
        // A key line.
        {"PrivateKey = yAnz5TF+lXXJte14tji3zlMNq+hd2rYUIgJBgB3fBmk=", "PrivateKey = ***"},
        {"PresharedKey\t  =x=y", "PresharedKey = ***"},
        // User info before the last "@".
        {"alice:hunter2@1.2.3.4:8080", "***@1.2.3.4:8080"},
        {"alice:p@ss@h.example:1/x", "***@h.example:1"},
        // Host, port and what follows.
        {"1.2.3.4:8080:alice:hunter2", "1.2.3.4:8080:***"},
        {"h.example:1:alice", "h.example:1:***"},
        // Nothing to hide.
        {"1.2.3.4:8080", "1.2.3.4:8080"},
        {"[Interface]", "[Interface]"},
        {"word", "word"},
        {"\u3000 \t1.2.3.4:80 \n", "1.2.3.4:80"},
        // More than 120 characters are cut to 120, and "…" added.
        {repeat("ồ", 125) + ":1:u:p", repeat("ồ", 120) + "…"},
        {repeat("a", 120), repeat("a", 120)},
        {repeat("a", 121), repeat("a", 120) + "…"},
        {repeat("s", 115) + "://@h", repeat("s", 115) + "://**…"},
    };
    for (const auto& c : cases) EXPECT_EQ(mask_line(c.line), c.masked) << c.line;
}

TEST(MaskLine, TheAuthorityEndsAtThePathQueryOrName) {
    const Case cases[] = {
        {"@h.example:1/p?q#n", "@h.example:1"}, {"h?q/p", "h"}, {"h#n", "h"},
        {"h.example:1", "h.example:1"},         {"/p", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(link_authority(c.line), c.masked) << c.line;
}

// What mask_line keeps as it stands (a scheme, the first two fields, a line of one or two) loses what the
// scan of the line finds; the rest of the text is mask_line's.
TEST(MaskEntry, WhatTheScanFindsIsMaskedOnTop) {
    const Case cases[] = {
        {"1.2.3.4:8080:alice:hunter2", "1.2.3.4:8080:***"},
        {"alice:hunter2:myhost:80", "***:***:***"},
        {"alice:pw:myhost:80", "***:***:***"},
        {"alice:hunter2", "***:***"},
        {"h.example:s3cret", "h.example:***"},
        {R"({"password":"hunter2","plugin":"http://x"})", R"({"password":"***","plugin":"http://***)"},
        {"alice:" + std::string(130, 'z'), "***:***…"},
        {"h.example:1:x:" + std::string(130, 'z'), "h.example:1:***"},
        {std::string(118, 'h') + ".e:1:e:pw", std::string(118, 'h') + ".e…"},
        {"proxy.example:8080:proxy:pw", "proxy.example:8080:***"},
        {"a.example:1:e:pw", "a.example:1:***"},
        {"[Interface]", "[Interface]"},
        {"alice:hunter2@h.example:1?x=1", "***:***@h.example:1?x = ***"},
        {"alice@h.example:1?x=1", "***@h.example:1?x = ***"},
        {"PrivateKey = hunter2@x", "PrivateKey = ***"},
        // Where the rules' text hides every secret, it stands as it is.
        {"password = hunter2 1.2.3.4:99999", "password = ***"},
        {"proxy = 1.2.3.4:99999", "proxy = ***"},
        {"1.2.3.4:80a", "1.2.3.4:80a"},
        {"password: ab#cd#ef12", "password: ***"},
        {"proxyhost,99999,alice,hunter2", "proxyhost,99999,***,***"},
        {"alice:10.20.30.40:1.2.3.4:99999", "***:***:***"},
        {"alice:Hunt*r2:1.2.3.4:99999", "***:***:***"},
        {"alice:P%40ss@bad*host:1", "***@bad*host:1"},
    };
    for (const auto& c : cases) EXPECT_EQ(mask_entry(c.line, line_secrets(c.line)), c.masked) << c.line;
}

}  // namespace
}  // namespace kavrel::redact
