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

// What a refused line shows where its reader took nothing from it.
std::string shown(std::string_view line, bool cut = false) {
    return show_line(line, {}, cut).text;
}

// The spans of the first scheme, then server, then port texts found in the line, in that order.
ShownSpans spans_of(std::string_view line, std::string_view scheme, std::string_view server,
                    std::string_view port) {
    ShownSpans out;
    std::size_t from = 0;
    for (auto [span, part] : {std::pair{&out.scheme, scheme}, {&out.server, server}, {&out.port, port}}) {
        if (part.empty()) continue;
        auto at = line.find(part, from);
        if (at == std::string_view::npos) continue;
        *span = {at, at + part.size()};
        from = at + part.size();
    }
    return out;
}

// A line with what its reader took from it.
struct Read {
    std::string line;
    std::string scheme, server, port;
    std::string masked;
};

std::string shown(const Read& r) {
    return show_line(r.line, spans_of(r.line, r.scheme, r.server, r.port)).text;
}

// Whatever the form, only the scheme, server and port the reader took, a key's name or the program's own
// value of a key that names no secret is shown of a refused line; every credential goes, and with it every
// word the reader did not take.
TEST(ShownLine, HidesTheCredentialsOfEveryForm) {
    const Read cases[] = {
        {"trojan://s3cr3t@host.example:443#Tokyo", "trojan", "host.example", "443",
         "trojan://***@host.example:443"},
        {"trojan://p@ss/w@rd@1.2.3.4:443", "trojan", "1.2.3.4", "443", "trojan://***@1.2.3.4:443"},
        {"socks5://user:pa%40ss@1.2.3.4:1080", "socks5", "1.2.3.4", "1080", "socks5://***@1.2.3.4:1080"},
        {"vless://0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0@h.example:443?security=reality&pbk=PUBKEY&sid=1",
         "vless", "h.example", "443", "vless://***@h.example:443"},
        {"hy2://h.example:443?obfs-password=hunter2&sni=x", "hy2", "h.example", "443", "hy2://h.example:443"},
        {"vmess://eyJhZGQiOiJ2LmV4YW1wbGUifQ==#n", "vmess", "", "", "vmess://***"},
        {"ss://YWVzLTI1Ni1nY206cHdAMS4yLjMuNDo4Mzg4", "ss", "", "", "ss://***"},
        {"socks5://1.2.3.4:1080:user:hunter2", "socks5", "", "", "socks5://***"},
        {"socks5://", "socks5", "", "", "socks5://"},
        {"socks5://alice:pw@[2001:db8::1]:99999", "socks5", "2001:db8::1", "99999",
         "socks5://***@[2001:db8::1]:99999"},
        // A link whose server the reader did not take shows no port either.
        {"socks5://bad*host:1", "socks5", "", "1", "socks5://***"},
        {"1.2.3.4:8080:alice:hunter2", "", "1.2.3.4", "8080", "1.2.3.4:8080:***"},
        {"alice:hunter2@1.2.3.4:8080", "", "1.2.3.4", "8080", "***@1.2.3.4:8080"},
        {"alice:hunter2:myhost:80", "", "", "", "***:***:***"},
        {"1.2.3.4 8080 alice hunter2", "", "1.2.3.4", "8080", "1.2.3.4 8080 *** ***"},
        {"1.2.3.4 8080 alice hunter2", "", "", "", "***"},
        {R"({"type":"trojan","password":"hunter2","tag":"a"})", "", "", "", "***"},
        {"  - {name: a, type: ss, password: hunter2, cipher: x}", "", "", "", "***"},
        {"    uuid: 0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0", "", "", "", "uuid: ***"},
        {"PrivateKey = yAnz5TF+lXXJte14tji3zlMNq+hd2rYUIgJBgB3fBmk=", "", "", "", "PrivateKey = ***"},
        {"[Interface]", "", "", "", "[Interface]"},
        {"[ peer ]", "", "", "", "[ peer ]"},
        {"alice:hunter2@h.example:1?x=1", "", "h.example", "", "***:***@h.example:*** = ***"},
        {"    password: my secret words # note", "", "", "", "password: ***"},
        {"auth = two words", "", "", "", "auth = ***"},
        // A key's value shows where it is one of the program's own words, and only then.
        {"- name: plain", "", "", "", "- name: ***"},
        {"- type: ss", "", "", "", "- type: ss"},
        {"server: s.example", "", "", "", "server: ***"},
        {"obfs: S3cretPass99", "", "", "", "obfs: ***"},
        {"  - obfs: salamander", "", "", "", "- obfs: ***"},
        {R"({"x": "0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0"})", "", "", "", "***"},
        // A port the reader took, even mistyped, beside the server it took.
        {"socks5://a.example.com:+443", "socks5", "a.example.com", "+443", "socks5://a.example.com:+443"},
        {"socks5://a.example.com:99999/" + std::string(60, 'b') + "1", "socks5", "a.example.com", "99999",
         "socks5://a.example.com:99999"},
        {"1.2.3.4:+443", "", "1.2.3.4", "+443", "1.2.3.4:+443"},
        {"alice@[2001:db8::1]:99999", "", "2001:db8::1", "99999", "***@[2001:db8::1]:99999"},
        {"[2001:db8::1]:99999", "", "2001:db8::1", "99999", "[2001:db8::1]:99999"},
        {"[2001:db8::1]:1080:alice:pw", "", "2001:db8::1", "1080", "[2001:db8::1]:1080:***"},
        // What the reader did not take is no host, whatever its shape.
        {"h.example:s3cret", "", "", "", "***:***"},
        {"p4ss.w0rd.x:8080", "", "", "8080", "***:8080"},
        {"alice:hunter2", "", "", "", "***:***"},
        {"word", "", "", "", "***"},
        {"bad line here", "", "", "", "***"},
        {"password = hunter2 1.2.3.4:99999", "", "", "", "password = ***"},
        {"proxy = 1.2.3.4:99999", "", "", "", "proxy = ***"},
        {"- server: alice:hunter2@1.2.3.4", "", "", "", "***@***"},
        {"note: s.example", "", "", "", "***: ***"},
        {"alice:10.20.30.40:1.2.3.4:99999", "", "", "", "***:***:***"},
        {"alice.smith,12345,h.example,1080", "", "", "", "***"},
        {"proxyhost,99999,alice,hunter2", "", "", "", "***"},
        {"host,port,user,password", "", "", "", "***"},
        // Only " #" starts a comment.
        {"password: ab#cd#ef12", "", "", "", "password: ***"},
        {"password: ab#cd #ef12", "", "", "", "password: ***"},
        // A server holding user info, in a YAML or JSON member.
        {"  - {name: a, server: alice:hunter2@1.2.3.4, port: 1}", "", "", "", "***"},
        {R"("server": "alice:hunter2@1.2.3.4",)", "", "", "", "***"},
        // A span that does not stand as a word of its own is not shown.
        {"1.2.3.4:8080:alice:hunter2", "", "1.2.3", "8080", "***:8080:***"},
    };
    for (const auto& c : cases) EXPECT_EQ(shown(c), c.masked) << c.line;
}

// A password of any characters, beside any host, in every form a line takes: none of it shows, and the
// host and port the reader took (where it took any) stay where the shape keeps them.
TEST(ShownLine, HidesPasswordsOfAnyCharacters) {
    const Read cases[] = {
        {"alice:########:1.2.3.4:99999", "", "", "", "***:***:***"},
        {"alice:!@#$%^&*()_+:1.2.3.4:99999 x=1", "", "1.2.3.4", "99999", "***:***:1.2.3.4:99999 *** = ***"},
        {"alice:,,,,:1.2.3.4:99999", "", "", "", "***:***:***"},
        {"alice:((((:1.2.3.4:99999", "", "", "", "***:***:***"},
        {"alice,((((,1.2.3.4,99999", "", "1.2.3.4", "99999", "***,***,1.2.3.4,99999"},
        {"alice,'',1.2.3.4,99999", "", "1.2.3.4", "99999", "***,***,1.2.3.4,99999"},
        {"alice,'\",1.2.3.4,99999", "", "", "", "***"},
        {"1.2.3.4,99999,alice,########", "", "1.2.3.4", "99999", "1.2.3.4,99999,***,***"},
        {"1.2.3.4 99999 alice ;;;;", "", "1.2.3.4", "99999", "1.2.3.4 99999 ***"},
        {"password: ########", "", "", "", "password: ***"},
        {"password = ''''", "", "", "", "password = ***"},
        {"- alice:S3cretPass:proxyhost:99999", "", "", "", "- ***:***:***"},
        {"alice:S3cretPass:proxyhost:99999:", "", "", "", "***:***:***"},
        {"\"alice:S3cretPass:proxyhost:99999\",", "", "", "", "***"},
        {"alice:S3cretPass:proxyhost:99999 x=1", "", "proxyhost", "99999",
         "***:***:proxyhost:99999 *** = ***"},
        {"alice:k=v=w=xyz1:proxyhost:99999", "", "", "", "***:*** = ***"},
        {"http://alice:Zx9Secret#k2@h.example:0", "http", "h.example", "0", "http://***@h.example:0"},
        {"ss://aes-256-gcm:KeyLongPart/Part+Rest==@h.example:99999", "ss", "h.example", "99999",
         "ss://***@h.example:99999"},
        {"socks5://h.example:99999/?x=a@b.example", "socks5", "h.example", "99999",
         "socks5://h.example:99999"},
        {"trojan://'\"/?#@:=@h.example:99999", "trojan", "h.example", "99999",
         "trojan://***@h.example:99999"},
        {"<socks5://bob:hunter2@1.2.3.4:99999>", "", "1.2.3.4", "99999", "***@1.2.3.4:99999>"},
        {R"({"password":"hunter2","plugin":"http://x"})", "", "", "", "***"},
        // A password that holds a host and a port: the line's own are those the reader took.
        {"alice:a.b:80:1.2.3.4:99999", "", "", "", "***:***:***"},
        {"alice a.b 80 1.2.3.4 99999", "", "1.2.3.4", "99999", "*** *** *** 1.2.3.4 99999"},
        {"1.2.3.4,99999,alice,a.b,80", "", "1.2.3.4", "99999", "1.2.3.4,99999,***,***,***"},
        {"alice:x.y:80@1.2.3.4:99999", "", "1.2.3.4", "99999", "***@1.2.3.4:99999"},
        {"h.example:99999:alice:12345", "", "h.example", "99999", "h.example:99999:***"},
        {"alice:a.b:80:proxyhost:99999 x=1", "", "", "", "***:***:***:***:*** = ***"},
        {"alice:99999:x:1.2.3.4:99999 x=1", "", "", "", "***:***:***:***:*** = ***"},
        {"alice:1-2999:1.2.3.4:99999 x=1", "", "1.2.3.4", "99999", "***:***:1.2.3.4:99999 *** = ***"},
        {"proxyhost:99999:alice:12345", "", "", "", "***:***:***"},
        // A password holding "://": only a scheme the line starts with is one, and no host stands before it.
        {"alice:;-;+,-,+GG://G;;;@proxyhost:99999", "", "proxyhost", "99999", "***@proxyhost:99999"},
        {"alice,Zali://,b,proxyhost,99999", "", "", "", "***:***"},
        {"\"alice:2222://s  /\"s#t#k:1.2.3.4:99999\",", "", "", "", "***"},
        // A key's name is one where a line or a member of JSON starts with it, not inside a password.
        {"alice:pass = x:99:1.2.3.4:99999", "", "", "", "***:*** = ***"},
        {"alice:@1.K:proxy=@proxyhost:99999", "", "", "", "***:*** = ***"},
        {"[1.2.3.4, 99999, alice, K proxies: oo]", "", "1.2.3.4", "99999", "[1.2.3.4, 99999, ***, ***]"},
        {"alice:host: = **x =$d,@w:proxyhost:99999", "", "", "", "***:*** = ***"},
        {"1.2.3.4:99999:alice:*(%','''proxies:'xip=", "", "1.2.3.4", "99999",
         "1.2.3.4:99999:***:***:'*** = ***"},
        {"alice:s ip,:'ip=xip,p,q://rc@proxyhost:99999", "", "proxyhost", "99999", "***:*** = ***"},
        // A password holding an address in brackets is no address before a letter, nor is a comment after
        // a password any less of it.
        {"password: # #9 [0]cici,0", "", "", "", "password: ***"},
        {"password: x #y,@[S:9]r-:499", "", "", "", "***@***"},
        {"password: x @[2:0H8]U_2;2H:;[8U]f", "", "", "", "***@***"},
        {"password: 'ab' cd 905", "", "", "", "password: '***"},
        // A port with a letter where an "@" follows is the head of a password.
        {"ss://aes-256-gcm:91999e#x#@h.example:99999", "ss", "h.example", "99999",
         "ss://***@h.example:99999"},
        // The signs of a secret value go with it; blanks before a closing bracket are no part of it.
        {"password: ..=  ://  ", "", "", "", "password: *** = ***"},
        {"[1.2.3.4, 99999, alice, w\t\t\t\t]", "", "1.2.3.4", "99999", "[1.2.3.4, 99999, ***, ***]"},
        {"[1.2.3.4, 99999, alice, i:@\t\t\t\t\t]", "", "", "", "***@***]"},
        // A user name and a password's digits before a later "@" are no host and port.
        {"http://alice:99999#x@h.example:0", "http", "h.example", "0", "http://***@h.example:0"},
        {"ss://aes-256-gcm:9-99-9#x#@h.example:99999", "ss", "h.example", "99999",
         "ss://***@h.example:99999"},
        {"1.2.3.4,99999,alice,:./\t:\t://@#t", "", "", "", "***@"},
        {"socks5:// h.example : 443 /x", "socks5", "h.example", "443", "socks5://h.example:443"},
        // Blanks in a password are no separator.
        {"alice k\t\tk\t\tk 1.2.3.4 99999", "", "1.2.3.4", "99999", "*** *** 1.2.3.4 99999"},
        {"alice:!\t\t\t://\t\t:1.2.3.4:99999 x=1", "", "", "", "***:***:*** = ***"},
        {"alice:!\t\t\t\t\t\t\t\t:1.2.3.4:99999 x=1", "", "1.2.3.4", "99999",
         "***:***:1.2.3.4:99999 *** = ***"},
        {"alice:        :1.2.3.4:99999", "", "", "", "***:***:***"},
    };
    for (const auto& c : cases) EXPECT_EQ(shown(c), c.masked) << c.line;
}

// Only the start of a longer line is at hand: a link's user info may run on past it, and the end of any other
// line may be the start of a secret.
TEST(ShownLine, OfTheStartOfALongerLine) {
    const Read cases[] = {
        {"trojan://correct!horse!battery", "trojan", "", "", "trojan://***"},
        {"trojan://p@ss/word!and!more", "trojan", "", "", "trojan://***"},
        {"trojan://pw/x@h.example:443#x", "trojan", "", "", "trojan://***"},
        {"trojan://h.example:443/abc", "trojan", "h.example", "443", "trojan://h.example:443"},
        {"1.2.3.4:8080:alice:correct!hor", "", "1.2.3.4", "8080", "1.2.3.4:8080:***"},
        {"1.2.3.4:99", "", "", "", "***:***"},
        {"- {name: a, password: hunter", "", "", "", "***"},
        {"{\"note\": \"plain words then corr", "", "", "", "***"},
        {"wordswithoutanyend", "", "", "", "***"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(show_line(c.line, spans_of(c.line, c.scheme, c.server, c.port), true).text, c.masked)
            << c.line;
    EXPECT_EQ(shown(Read{"trojan://pw/x@h.example:443#x", "trojan", "h.example", "443", ""}),
              "trojan://***@h.example:443")
        << "a whole line's user info ends where it reads so";
    EXPECT_EQ(shown(Read{"1.2.3.4:99", "", "1.2.3.4", "99", ""}), "1.2.3.4:99");
}

// Which of the spans the reader took the text shows: a reason may show a value of the line only where the
// text shows it.
TEST(ShownLine, SaysWhichSpansItShows) {
    struct Row {
        Read read;
        bool server, port;
    } rows[] = {
        {{"1.2.3.4:80a", "", "1.2.3.4", "80a", ""}, true, true},
        {{"socks5://a.example.com:+443", "socks5", "a.example.com", "+443", ""}, true, true},
        {{"[2001:db8::1]:0 x", "", "2001:db8::1", "0", ""}, true, true},
        {{"h.example:99999:alice:12345", "", "h.example", "99999", ""}, true, true},
        {{"socks5://u:p@h.example:99999", "socks5", "h.example", "99999", ""}, true, true},
        // Beyond the part of the line the text is made of.
        {{"h.example:1@alice:pw", "", "h.example", "1", ""}, false, false},
        {{"h.example:1:alice:h.example", "", "h.example", "1", ""}, true, true},
        // Not standing as a word: part of one, or running over two.
        {{"h.example:99999x", "", "h.example", "99999", ""}, true, false},
        {{"h.example:1:x", "", "h.example", "1:x", ""}, true, false},
        // A link's port shows only beside its server.
        {{"socks5://bad*host:1", "socks5", "", "1", ""}, false, false},
        {{"proxies:", "", "", "", ""}, false, false},
    };
    for (const auto& r : rows) {
        auto given = spans_of(r.read.line, r.read.scheme, r.read.server, r.read.port);
        auto line = show_line(r.read.line, given);
        EXPECT_EQ(line.shown.server, r.server ? given.server : Span{}) << r.read.line;
        EXPECT_EQ(line.shown.port, r.port ? given.port : Span{}) << r.read.line;
    }
    // Spans are offsets into the line as given, blanks before it included.
    auto line = show_line("  h.example:99999  ", {{}, {2, 11}, {12, 17}});
    EXPECT_EQ(line.text, "h.example:99999");
    EXPECT_EQ(line.shown.port, (Span{12, 17}));
}

// The program's own words for settings name no secret; anything else may.
TEST(ShownLine, KnownValuesAreTheProgramsWords) {
    for (std::string_view v :
         {"aes-256-gcm", "WS", "grpc", "salamander", "reality", "2022-blake3-aes-128-gcm"})
        EXPECT_TRUE(known_value(v)) << v;
    for (std::string_view v : {"", "S3cretPass99", "ws ", "aes-256", "hunter2", "h.example", "443"})
        EXPECT_FALSE(known_value(v)) << v;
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
    EXPECT_EQ(shown(Read{"trojan://hunter2@h.example:443#hunter2", "trojan", "h.example", "443", ""}),
              "trojan://***@h.example:443");
    EXPECT_EQ(shown(Read{"1.2.3.4:99999:hunter2:hunter2", "", "1.2.3.4", "99999", ""}), "1.2.3.4:99999:***");
}

// The shape of the text: a link's scheme and what the reader took of its authority; "***" for anything
// quoted or braced; a key's name before " = ***"; "***" and the authority after a line's last "@"; the
// first two fields before ":***"; else the line's words. Then cut to 120 characters, and "…" added.
TEST(ShownLine, TheRuleThatFitsGivesTheShape) {
    auto repeat = [](std::string_view s, std::size_t n) {
        std::string out;
        for (std::size_t i = 0; i < n; ++i) out += s;
        return out;
    };
    const Read cases[] = {
        {"vless://0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0@h.example:443/p?security=reality&pbk=K#Tokyo", "vless",
         "h.example", "443", "vless://***@h.example:443"},
        {"trojan://p@ss@1.2.3.4:443?sni=x", "trojan", "1.2.3.4", "443", "trojan://***@1.2.3.4:443"},
        {"http://h.example/a@b.example/c", "http", "", "", "http://***"},
        {"trojan://@h.example:1#n", "trojan", "h.example", "1", "trojan://***@h.example:1"},
        {"http://1.2.3.4:99999/path/hunter2#n", "http", "1.2.3.4", "99999", "http://1.2.3.4:99999"},
        // "://" where the reader took no scheme is no link.
        {"1.2.3.4:99999:alice:ab://p4ss.w0rd.x:8080", "", "1.2.3.4", "99999", "1.2.3.4:99999:***"},
        {"alice:s ip,q://rc@proxyhost:99999", "", "", "", "***@***:***"},
        {R"({"type":"trojan","password":"hunter2"})", "", "", "", "***"},
        {"- {name: a, password: hunter2}", "", "", "", "***"},
        {"PresharedKey\t  =x=y", "", "", "", "PresharedKey = ***"},
        {"alice:p@ss@h.example:1/x", "", "h.example", "1", "***@h.example:1"},
        {"h.example:1:alice", "", "h.example", "1", "h.example:1:***"},
        {"1.2.3.4:8080", "", "1.2.3.4", "8080", "1.2.3.4:8080"},
        {"\u3000 \t1.2.3.4:80 \n", "", "1.2.3.4", "80", "1.2.3.4:80"},
        // More than 120 characters are cut to 120, and "…" added.
        {"socks5://" + repeat("h", 125) + ".example:1", "socks5", repeat("h", 125) + ".example", "1",
         "socks5://" + repeat("h", 111) + "…"},
        {repeat("h", 118) + ".e:1:e:pw", "", repeat("h", 118) + ".e", "1", repeat("h", 118) + ".e…"},
        {repeat("a", 120), "", "", "", "***"},
    };
    for (const auto& c : cases) EXPECT_EQ(shown(c), c.masked) << c.line;
}

TEST(MaskLine, TheAuthorityEndsAtThePathQueryOrName) {
    const Case cases[] = {
        {"@h.example:1/p?q#n", "@h.example:1"}, {"h?q/p", "h"}, {"h#n", "h"},
        {"h.example:1", "h.example:1"},         {"/p", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(link_authority(c.line), c.masked) << c.line;
}

// What the shape of the text keeps (a scheme, the first two fields, a line of one or two) is masked where
// the reader did not take it; the line is read whole, and cut after.
TEST(ShownLine, ShowsOnlyWhatIsKnownOfTheRulesText) {
    const Read cases[] = {
        {"1.2.3.4:8080:alice:hunter2", "", "1.2.3.4", "8080", "1.2.3.4:8080:***"},
        {"alice:hunter2:myhost:80", "", "", "", "***:***:***"},
        {"alice:pw:myhost:80", "", "", "", "***:***:***"},
        {"alice:hunter2", "", "", "", "***:***"},
        {"h.example:s3cret", "", "", "", "***:***"},
        {R"({"password":"hunter2","plugin":"http://x"})", "", "", "", "***"},
        {"alice:" + std::string(130, 'z'), "", "", "", "***:***"},
        {"h.example:1:x:" + std::string(130, 'z'), "", "h.example", "1", "h.example:1:***"},
        {std::string(118, 'h') + ".e:1:e:pw", "", std::string(118, 'h') + ".e", "1",
         std::string(118, 'h') + ".e\u2026"},
        {"proxy.example:8080:proxy:pw", "", "proxy.example", "8080", "proxy.example:8080:***"},
        {"a.example:1:e:pw", "", "a.example", "1", "a.example:1:***"},
        {"[Interface]", "", "", "", "[Interface]"},
        {"alice:hunter2@h.example:1?x=1", "", "h.example", "1", "***:***@h.example:1?*** = ***"},
        {"alice@h.example:1?x=1", "", "h.example", "1", "***@h.example:1?*** = ***"},
        {"PrivateKey = hunter2@x", "", "", "", "PrivateKey = ***"},
        // Where the shape hides every secret, it stands as it is.
        {"password = hunter2 1.2.3.4:99999", "", "", "", "password = ***"},
        {"proxy = 1.2.3.4:99999", "", "", "", "proxy = ***"},
        {"1.2.3.4:80a", "", "1.2.3.4", "80a", "1.2.3.4:80a"},
        {"password: ab#cd#ef12", "", "", "", "password: ***"},
        {"proxyhost,99999,alice,hunter2", "", "proxyhost", "99999", "proxyhost,99999,***,***"},
        {"alice:10.20.30.40:1.2.3.4:99999", "", "", "", "***:***:***"},
        {"alice:Hunt*r2:1.2.3.4:99999", "", "", "", "***:***:***"},
        {"alice:P%40ss@bad*host:1", "", "", "", "***@***:***"},
        // Read over the whole line: a long password does not hide the host after it.
        {"socks5://bob:" + std::string(120, 'z') + "@1.2.3.4:99999", "socks5", "1.2.3.4", "99999",
         "socks5://***@1.2.3.4:99999"},
        {"trojan://k" + std::string(200, 'z') + "@h.example:99999", "trojan", "h.example", "99999",
         "trojan://***@h.example:99999"},
        {std::string(130, 'x'), "", "", "", "***"},
    };
    for (const auto& c : cases) EXPECT_EQ(shown(c), c.masked) << c.line;
}

}  // namespace
}  // namespace kavrel::redact
