#include <gtest/gtest.h>

#include <string>

#include "kavrel/redact/line.hpp"

#include "../src/masking.hpp"

namespace kavrel::redact {
namespace {

struct Case {
    std::string line;
    std::string masked;
};

// What a refused line shows.
std::string shown(std::string_view line, bool cut = false) {
    return show_line(line, cut).text;
}

// Whatever the form, only what stands in it as a scheme, a host with its port, a key's name or the plain
// value of a key that names no secret is shown of a refused line; every credential goes, and with it every
// word the line does not show to be none.
TEST(ShownLine, HidesTheCredentialsOfEveryForm) {
    const Case cases[] = {
        {"trojan://s3cr3t@host.example:443#Tokyo", "trojan://***@host.example:443"},
        {"trojan://p@ss/w@rd@1.2.3.4:443", "trojan://***@1.2.3.4:443"},
        {"socks5://user:pa%40ss@1.2.3.4:1080", "socks5://***@1.2.3.4:1080"},
        {"vless://0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0@h.example:443?security=reality&pbk=PUBKEY&sid=1",
         "vless://***@h.example:443"},
        {"hy2://h.example:443?obfs-password=hunter2&sni=x", "hy2://h.example:443"},
        {"vmess://eyJhZGQiOiJ2LmV4YW1wbGUifQ==#n", "vmess://***"},
        {"ss://YWVzLTI1Ni1nY206cHdAMS4yLjMuNDo4Mzg4", "ss://***"},
        {"socks5://1.2.3.4:1080:user:hunter2", "socks5://***"},
        {"1.2.3.4:8080:alice:hunter2", "1.2.3.4:8080:***"},
        {"alice:hunter2@1.2.3.4:8080", "***@1.2.3.4:8080"},
        {"alice:hunter2:myhost:80", "***:***:***"},
        {"1.2.3.4 8080 alice hunter2", "1.2.3.4 8080 *** ***"},
        {R"({"type":"trojan","password":"hunter2","tag":"a"})", "***"},
        {"  - {name: a, type: ss, password: hunter2, cipher: x}", "***"},
        {"    uuid: 0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0", "uuid: ***"},
        {"PrivateKey = yAnz5TF+lXXJte14tji3zlMNq+hd2rYUIgJBgB3fBmk=", "PrivateKey = ***"},
        {"[Interface]", "[Interface]"},
        {"[ peer ]", "[ peer ]"},
        {"alice:hunter2@h.example:1?x=1", "***:***@h.example:1?*** = ***"},
        {"alice@h.example:1?x=1", "***@h.example:1?*** = ***"},
        {"    password: my secret words # note", "password: ***"},
        {"auth = two words", "auth = ***"},
        {"- name: plain", "- name: plain"},
        {R"({"x": "0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0"})", "***"},
        // A host, a port (even a mistyped one) and a path are never credentials.
        {"socks5://a.example.com:+443", "socks5://a.example.com:+443"},
        {"socks5://a.example.com:99999/" + std::string(60, 'b') + "1", "socks5://a.example.com:99999"},
        {"1.2.3.4:+443", "1.2.3.4:+443"},
        {"alice@[2001:db8::1]:99999", "***@[2001:db8::1]:99999"},
        // A name before a word that is no port is no host; words alone are no hosts.
        {"h.example:s3cret", "***:***"},
        {"alice:hunter2", "***:***"},
        {"word", "***"},
        {"bad line here", "***"},
        // A key before "=" or ": " is a name, a mistyped port a port, and a password may look like an
        // address.
        {"password = hunter2 1.2.3.4:99999", "password = ***"},
        {"proxy = 1.2.3.4:99999", "proxy = ***"},
        {"- server: alice:hunter2@1.2.3.4", "***@***"},
        {"server: s.example", "server: s.example"},
        {"note: s.example", "***: ***"},
        {"1.2.3.4:80a", "1.2.3.4:80a"},
        {"1.2.3.4:80a:alice:hunter2", "1.2.3.4:80a:***"},
        {"alice:10.20.30.40:1.2.3.4:99999", "***:***:***"},
        // Only " #" starts a comment.
        {"password: ab#cd#ef12", "password: ***"},
        {"password: ab#cd #ef12", "password: ***"},
        // Fields joined by commas, the host without a dot; a list's header.
        {"proxyhost,99999,alice,hunter2", "proxyhost,99999,***,***"},
        {"localhost,8080,alice,hunter2", "localhost,8080,***,***"},
        {"host,port,user,password", "host,port,user,password"},
        // A dotted host before a port is the line's host, before a name without a dot that starts it.
        {"alice:80a:h.example:80", "***:***:***"},
        {"alice,80a,h.example,80", "***,***,h.example,80"},
        // A server holding user info, in a YAML or JSON member.
        {"  - {name: a, server: alice:hunter2@1.2.3.4, port: 1}", "***"},
        {R"("server": "alice:hunter2@1.2.3.4",)", "***"},
    };
    for (const auto& c : cases) EXPECT_EQ(shown(c.line), c.masked) << c.line;
}

// A password of any characters, beside any host, in every form a line takes: none of it shows, and the
// host and port stay where the rules keep them.
TEST(ShownLine, HidesPasswordsOfAnyCharacters) {
    const Case cases[] = {
        {"alice:########:1.2.3.4:99999", "***:***:***"},
        {"alice:!@#$%^&*()_+:1.2.3.4:99999 x=1", "***:***:1.2.3.4:99999 *** = ***"},
        {"alice:,,,,:1.2.3.4:99999", "***:***:***"},
        {"alice:((((:1.2.3.4:99999", "***:***:***"},
        {"alice,((((,1.2.3.4,99999", "***,***,1.2.3.4,99999"},
        {"alice,'',1.2.3.4,99999", "***,***,1.2.3.4,99999"},
        {"alice,'\",1.2.3.4,99999", "***"},
        {"1.2.3.4,99999,alice,########", "1.2.3.4,99999,***,***"},
        {"1.2.3.4 99999 alice ;;;;", "1.2.3.4 99999 ***"},
        {"password: ########", "password: ***"},
        {"password = ''''", "password = ***"},
        {"- alice:S3cretPass:proxyhost:99999", "- ***:***:***"},
        {"alice:S3cretPass:proxyhost:99999:", "***:***:***"},
        {"\"alice:S3cretPass:proxyhost:99999\",", "***"},
        {"alice:S3cretPass:proxyhost:99999 x=1", "***:***:proxyhost:99999 *** = ***"},
        {"alice:k=v=w=xyz1:proxyhost:99999", "***:*** = ***"},
        {"http://alice:Zx9Secret#k2@h.example:0", "http://***@h.example:0"},
        {"ss://aes-256-gcm:KeyLongPart/Part+Rest==@h.example:99999", "ss://***@h.example:99999"},
        {"socks5://h.example:99999/?x=a@b.example", "socks5://h.example:99999"},
        {"trojan://'\"/?#@:=@h.example:99999", "trojan://***@h.example:99999"},
        {"<socks5://bob:hunter2@1.2.3.4:99999>", "<socks5://***@1.2.3.4:99999>"},
        {R"({"password":"hunter2","plugin":"http://x"})", R"({"password":"***","plugin":"http://***)"},
        // A password that holds a host and a port: the line's own are where a reader looks for them.
        {"alice:a.b:80:1.2.3.4:99999", "***:***:***"},
        {"alice a.b 80 1.2.3.4 99999", "*** *** *** 1.2.3.4 99999"},
        {"1.2.3.4,99999,alice,a.b,80", "1.2.3.4,99999,***,***,***"},
        {"alice:x.y:80@1.2.3.4:99999", "***@1.2.3.4:99999"},
        {"h.example:99999:alice:12345", "h.example:99999:***"},
        {"alice:a.b:80:proxyhost:99999 x=1", "***:***:***:***:*** = ***"},
        {"alice:99999:x:1.2.3.4:99999 x=1", "***:***:***:***:*** = ***"},
        {"alice:1-2999:1.2.3.4:99999 x=1", "***:***:1.2.3.4:99999 *** = ***"},
        {"proxyhost:99999:alice:12345", "***:***:***"},
        // A password holding "://": only a scheme the line starts with is one, and no host stands before it.
        {"alice:;-;+,-,+GG://G;;;@proxyhost:99999", "***://***@proxyhost:99999"},
        {"alice,Zali://,b,proxyhost,99999", "***://***"},
        {"\"alice:2222://s  /\"s#t#k:1.2.3.4:99999\",", "\"***:***://***"},
        // A key's name is one where a line or a member of JSON starts with it, not inside a password.
        {"alice:pass = x:99:1.2.3.4:99999", "***:*** = ***"},
        {"alice:@1.K:proxy=@proxyhost:99999", "***:*** = ***"},
        {"[1.2.3.4, 99999, alice, K proxies: oo]", "[1.2.3.4, 99999, ***, ***]"},
        {"alice:host: = **x =$d,@w:proxyhost:99999", "***:*** = ***"},
        {"1.2.3.4:99999:alice:*(%','''proxies:'xip=", "1.2.3.4:99999:***:***:'*** = ***"},
        {"alice:s ip,:'ip=xip,p,q://rc@proxyhost:99999", "***:***://***@proxyhost:99999"},
        // A password holding an address in brackets is no address before a letter, nor is a comment after
        // a password any less of it.
        {"password: # #9 [0]cici,0", "password: ***"},
        {"password: x #y,@[S:9]r-:499", "***@***"},
        {"password: x @[2:0H8]U_2;2H:;[8U]f", "***@***"},
        {"password: 'ab' cd 905", "password: '***"},
        // A port with a letter where an "@" follows is the head of a password.
        {"ss://aes-256-gcm:91999e#x#@h.example:99999", "ss://***@h.example:99999"},
        // The signs of a secret value go with it; blanks before a closing bracket are no part of it.
        {"password: ..=  ://  ", "password: ***://"},
        {"[1.2.3.4, 99999, alice, w\t\t\t\t]", "[1.2.3.4, 99999, ***, ***]"},
        {"[1.2.3.4, 99999, alice, i:@\t\t\t\t\t]", "***@***]"},
        // A user name and a password's digits before a later "@" are no host and port.
        {"http://alice:99999#x@h.example:0", "http://***@h.example:0"},
        {"ss://aes-256-gcm:9-99-9#x#@h.example:99999", "ss://***@h.example:99999"},
        {"1.2.3.4,99999,alice,:./\t:\t://@#t", "***://***@***"},
        {"socks5:// h.example : 443 /x", "socks5://h.example:443"},
        // Blanks in a password are no separator.
        {"alice k\t\tk\t\tk 1.2.3.4 99999", "*** *** 1.2.3.4 99999"},
        {"alice:!\t\t\t://\t\t:1.2.3.4:99999 x=1", "***:***://***"},
        {"alice:!\t\t\t\t\t\t\t\t:1.2.3.4:99999 x=1", "***:***:1.2.3.4:99999 *** = ***"},
        {"alice:        :1.2.3.4:99999", "***:***:***"},
    };
    for (const auto& c : cases) EXPECT_EQ(shown(c.line), c.masked) << c.line;
}

// Only the start of a longer line is at hand: a link's user info may run on past it, and the end of any other
// line may be the start of a secret.
TEST(ShownLine, OfTheStartOfALongerLine) {
    const Case cases[] = {
        {"trojan://correct!horse!battery", "trojan://***"},
        {"trojan://p@ss/word!and!more", "trojan://***"},
        {"trojan://pw/x@h.example:443#x", "trojan://***"},
        {"trojan://h.example:443/abc", "trojan://h.example:443"},
        {"1.2.3.4:8080:alice:correct!hor", "1.2.3.4:8080:***"},
        {"1.2.3.4:99", "***:***"},
        {"- {name: a, password: hunter", "***"},
        {"{\"note\": \"plain words then corr", "***"},
        {"wordswithoutanyend", "***"},
    };
    for (const auto& c : cases) EXPECT_EQ(shown(c.line, true), c.masked) << c.line;
    EXPECT_EQ(shown("trojan://pw/x@h.example:443#x"), "trojan://***@h.example:443")
        << "a whole line's user info ends where it reads so";
    EXPECT_EQ(shown("1.2.3.4:99"), "1.2.3.4:99");
}

// The hosts and ports a line shows as such, which the reason for its refusal may show too.
TEST(ShownLine, HostsAndPortsAreThoseThatStandAsSuch) {
    struct Detail {
        std::string line;
        std::string port;
        bool port_shown;
        std::string host;
        bool host_shown;
    } cases[] = {
        {"1.2.3.4:80a", "80a", true, "1.2.3.4", true},
        {"socks5://a.example.com:+443", "+443", true, "a.example.com", true},
        {"[2001:db8::1]:0 x", "0", true, "2001:db8::1", true},
        {"alice:hunter2:myhost:80", "hunter2", false, "alice", false},
        {"alice:80a:h.example:99999", "80a", false, "alice", false},
        {"h.example:99999:alice:12345", "12345", false, "h.example", true},
        {"socks5://u:p%2Fw@x", "p%2Fw", false, "x", false},
        {"socks5://u:p@h.example:99999", "99999", true, "h.example", true},
        {"socks5://" + std::string(70, 'h') + ".example:1", "1", true, std::string(59, 'h') + "\u2026", true},
        {"alice:pw@" + std::string(70, 'p') + ":1", "1", true, std::string(59, 'q') + "\u2026", false},
        // A detail that ends in "…" of its own is no cut of a long host or port.
        {"1.2.3.4,99999,alice,#:999\u2026:;", "999\u2026", false, "1.2\u2026", false},
        {"proxies:", "", false, "", false},
    };
    for (const auto& c : cases) {
        auto line = show_line(c.line);
        EXPECT_EQ(shows_port(line, c.port), c.port_shown) << c.line;
        EXPECT_EQ(shows_host(line, c.host), c.host_shown) << c.line;
    }
}

// Keys pasted in the place of a field that is no secret are masked in what is taken from it.
TEST(ShownLine, KeyRunsAreMaskedInDetails) {
    const Case cases[] = {
        {"transport SuperSecretPasswordValue1234567", "transport ***"},
        {"type=0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0", "type=***"},
        {"plugin v2ray-plugin", "plugin v2ray-plugin"},
        {"transport frankfurt-premium-server-01-long", "transport frankfurt-premium-server-01-long"},
        // A value of a field that names no secret, cut to its length, is shown as the reader cut it.
        {"transport grpc-or-somethin\u2026", "transport grpc-or-somethin\u2026"},
        {"kiểu mã hoá VMess không hỗ trợ: aes-256-gcm", "kiểu mã hoá VMess không hỗ trợ: aes-256-gcm"},
    };
    for (const auto& c : cases) EXPECT_EQ(mask_key_runs(c.line), c.masked) << c.line;
}

// A line whose pieces are the mask's own "*": its text stays as long as the line.
TEST(ShownLine, PiecesTheMaskSpellsDoNotGrowTheText) {
    std::string line;
    for (int i = 0; i < 20; ++i) line += "id-:*:**:wid-:*:*:";
    EXPECT_LE(show_line(line).text.size(), 3 * kShownChars);
    EXPECT_LE(mask_key_runs("cổng không hợp lệ: " + line).size(), 3 * line.size() + 40);
}

TEST(ShownLine, RepeatsOfASecretAreMaskedToo) {
    EXPECT_EQ(shown("trojan://hunter2@h.example:443#hunter2"), "trojan://***@h.example:443");
    EXPECT_EQ(shown("1.2.3.4:99999:hunter2:hunter2"), "1.2.3.4:99999:***");
}

// What a refused entry shows: the first rule that fits, each keeping only what cannot be a credential.
TEST(MaskLine, TheFirstRuleThatFitsGivesTheText) {
    auto repeat = [](std::string_view s, std::size_t n) {
        std::string out;
        for (std::size_t i = 0; i < n; ++i) out += s;
        return out;
    };
    const Case cases[] = {
        // A link: the scheme, then the authority from the "@" before its host and port, the host and port
        // alone without one, or nothing of the rest.
        {"vless://0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0@h.example:443/p?security=reality&pbk=K#Tokyo",
         "vless://***@h.example:443"},
        {"trojan://p@ss@1.2.3.4:443?sni=x", "trojan://***@1.2.3.4:443"},
        {"http://h.example/a@b.example/c", "http://***"},
        {"socks5://h.example:99999/?x=a@b.example", "socks5://h.example:99999"},
        {"http://alice:Zx9Secret#k2@h.example:0", "http://***@h.example:0"},
        {"trojan://@h.example:1#n", "trojan://***@h.example:1"},
        {"vmess://eyJhZGQiOiJ2LmV4YW1wbGUifQ==", "vmess://***"},
        {"http://1.2.3.4:99999/path/hunter2#n", "http://1.2.3.4:99999"},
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

// What mask_line keeps as it stands (a scheme, the first two fields, a line of one or two) is masked
// where it is not known to be no secret; the rest of the text is mask_line's, read over the whole line and
// cut after.
TEST(ShownLine, ShowsOnlyWhatIsKnownOfTheRulesText) {
    const Case cases[] = {
        {"1.2.3.4:8080:alice:hunter2", "1.2.3.4:8080:***"},
        {"alice:hunter2:myhost:80", "***:***:***"},
        {"alice:pw:myhost:80", "***:***:***"},
        {"alice:hunter2", "***:***"},
        {"h.example:s3cret", "***:***"},
        {R"({"password":"hunter2","plugin":"http://x"})", R"({"password":"***","plugin":"http://***)"},
        {"alice:" + std::string(130, 'z'), "***:***"},
        {"h.example:1:x:" + std::string(130, 'z'), "h.example:1:***"},
        {std::string(118, 'h') + ".e:1:e:pw", std::string(118, 'h') + ".e\u2026"},
        {"proxy.example:8080:proxy:pw", "proxy.example:8080:***"},
        {"a.example:1:e:pw", "a.example:1:***"},
        {"[Interface]", "[Interface]"},
        {"alice:hunter2@h.example:1?x=1", "***:***@h.example:1?*** = ***"},
        {"alice@h.example:1?x=1", "***@h.example:1?*** = ***"},
        {"PrivateKey = hunter2@x", "PrivateKey = ***"},
        // Where the rules' text hides every secret, it stands as it is.
        {"password = hunter2 1.2.3.4:99999", "password = ***"},
        {"proxy = 1.2.3.4:99999", "proxy = ***"},
        {"1.2.3.4:80a", "1.2.3.4:80a"},
        {"password: ab#cd#ef12", "password: ***"},
        {"proxyhost,99999,alice,hunter2", "proxyhost,99999,***,***"},
        {"alice:10.20.30.40:1.2.3.4:99999", "***:***:***"},
        {"alice:Hunt*r2:1.2.3.4:99999", "***:***:***"},
        {"alice:P%40ss@bad*host:1", "***@***:***"},
        // Read over the whole line: a long password does not hide the host after it.
        {"socks5://bob:" + std::string(120, 'z') + "@1.2.3.4:99999", "socks5://***@1.2.3.4:99999"},
        {"trojan://k" + std::string(200, 'z') + "@h.example:99999", "trojan://***@h.example:99999"},
        {std::string(130, 'x'), "***"},
    };
    for (const auto& c : cases) EXPECT_EQ(shown(c.line), c.masked) << c.line;
}

}  // namespace
}  // namespace kavrel::redact
