#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kavrel/import/import.hpp"
#include "kavrel/import/text.hpp"
#include "kavrel/redact/mask.hpp"
#include "kavrel/text/base64.hpp"
#include "kavrel/text/utf8.hpp"

namespace kavrel::import {
namespace {

constexpr const char* kUuid = "0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0";
constexpr std::string_view kCommas =
    "dấu phẩy không phải dấu phân cách (dùng \":\", \";\", \"|\" hoặc khoảng trắng)";

struct Case {
    std::string text;
    std::vector<std::string> secrets;
};

// Whatever the form, a refused entry never shows the secrets of its line, neither in its text nor in its
// reason.
TEST(RefusedEntries, NeverShowTheirSecrets) {
    const std::string uuid = kUuid;
    const Case cases[] = {
        {"trojan://hunter2secret@h.example:99999", {"hunter2secret"}},
        {"trojan://p@ss/w@rd@bad*host:1", {"p@ss/w@rd"}},
        {"socks5://alice:hunter2@bad*host:1", {"hunter2", "alice"}},
        {"socks5://alice:hunter%32@bad*host:1", {"hunter2", "hunter%32"}},
        {"alice:hunter2:myhost:80", {"hunter2", "alice"}},
        {"alice:pw:myhost:80", {"pw"}},
        {"alice hunter2 myhost 80 x", {"hunter2"}},
        {"1.2.3.4:99999:alice:hunter2", {"hunter2", "alice"}},
        {"vless://" + uuid + "@h.example:443?security=bogus", {uuid}},
        {"vless://" + uuid + "@h.example:0", {uuid}},
        {"tuic://" + uuid + ":hunter2@u.example:443?cc=reno", {uuid, "hunter2"}},
        {"vmess://" +
             text::encode_base64(R"({"add":"v.example","port":1,"id":")" + uuid + R"(","tls":"reality"})"),
         {uuid}},
        {"ss://aes-256-gcm:hunter2@1.2.3.4:0", {"hunter2"}},
        {"ss://" + text::encode_base64("aes-256-gcm:hunter2@1.2.3.4:0"), {"hunter2"}},
        {"hy2://hunter2@h.example:443?obfs=gecko&obfs-password=obfssecret", {"hunter2", "obfssecret"}},
        {R"({"type":"trojan","password":"hunter2","server":"s.example","server_port":1})", {"hunter2"}},
        {R"([{"type":"vless","uuid":")" + uuid + R"(","server":"s.example","server_port":0}])", {uuid}},
        {"proxies:\n  - {type: trojan, server: s.example, port: 443, password: hunter2, network: quic}\n",
         {"hunter2"}},
        {"proxies:\n  - {type: vmess, server: s.example, port: 0, uuid: " + uuid + "}\n", {uuid}},
        {"[Interface]\nPrivateKey = yAnz5TF+lXXJte14tji3zlMNq+hd2rYUIgJBgB3fBmk=\n",
         {"yAnz5TF+lXXJte14tji3zlMNq+hd2rYUIgJBgB3fBmk="}},
        // A server holding user info, on another line than the entry's first or inside braces.
        {"proxies:\n  - name: a\n    type: socks5\n    server: alice:Hunter2Secret@1.2.3.4\n    port: 1080\n",
         {"Hunter2Secret", "alice"}},
        {"proxies:\n  - {name: a, type: socks5, server: alice:Hunter2Secret@1.2.3.4, port: 1080}\n",
         {"Hunter2Secret", "alice"}},
        {"{\"outbounds\":[\n {\"type\":\"socks\",\"tag\":\"a\",\n  "
         "\"server\":\"alice:Hunter2Secret@1.2.3.4\","
         "\"server_port\":1080}]}\n",
         {"Hunter2Secret", "alice"}},
        // Percent-encoded and cut in the reason.
        {"proxies:\n  - {name: a, type: socks5, server: alice:P%40ss%40Secret%2F" + std::string(70, 'Z') +
             "@1.2.3.4, port: 1080}\n",
         {"Secret", "ZZZZ"}},
    };
    for (const auto& c : cases) {
        auto outcome = import_text(c.text, PlainKind::Http);
        ASSERT_EQ(outcome.failures.size(), 1u) << c.text;
        const auto& f = outcome.failures[0];
        for (const auto& secret : c.secrets) {
            EXPECT_EQ(f.text.find(secret), std::string::npos) << c.text << " -> " << f.text;
            EXPECT_EQ(f.reason.find(secret), std::string::npos) << c.text << " -> " << f.reason;
        }
    }
}

// A refused entry shows what its reader took from it, masked as a whole, then cut to 120 characters. Lines
// copied out of JSON, CSV or a chat keep their quotation marks, braces, brackets and commas, which the
// reader cannot take apart: nothing of them is shown but their signs.
TEST(RefusedEntries, ShowTheMaskedFormOfTheirText) {
    const std::string uuid = kUuid;
    const std::pair<std::string, std::string> cases[] = {
        {"vless://" + uuid + "@h.example:99999/p?security=reality&pbk=K#Tokyo",
         "vless://***@h.example:99999"},
        {"vmess://eyJhZGQiOiJ2LmV4YW1wbGUifQ==", "vmess://***"},
        {"http://1.2.3.4:99999/path/hunter2#n", "http://1.2.3.4:99999"},
        {R"({"type":"trojan","password":"hunter2"})", "***"},
        {"PrivateKey = yAnz5TF+lXXJte14tji3zlMNq+hd2rYUIgJBgB3fBmk=", "PrivateKey = ***"},
        {"alice:hunter2@1.2.3.4:99999", "***@1.2.3.4:99999"},
        {"1.2.3.4:99999:alice:hunter2", "1.2.3.4:99999:***"},
        {"1.2.3.4:99999", "1.2.3.4:99999"},
        {"word", "***"},
        {R"("socks5://bob:hunter2@1.2.3.4:99999")", "***"},
        {R"("bob:hunter2@1.2.3.4:99999")", "***"},
        {R"("1.2.3.4:99999:bob:hunter2")", "***"},
        {"{bob:hunter2@1.2.3.4:99999}", "***"},
        {"[bob:hunter2@1.2.3.4:99999]", "***@***:***]"},
        {"'bob:hunter2@1.2.3.4:99999',", "***@***:***',"},
        {"(1.2.3.4:99999:bob:hunter2)", "(***:***:***"},
        {"<socks5://bob:hunter2@1.2.3.4:99999>", "***@***:***>"},
        {"1.2.3.4:99999:bob:hunter2,", "1.2.3.4:99999:***"},
        // The entry is masked whole, then cut to 120 characters.
        {std::string(130, 'x'), "***"},
        {"socks5://bob:" + std::string(120, 'z') + "@1.2.3.4:99999", "socks5://***@1.2.3.4:99999"},
        {"socks5://bob:hunter2@" + std::string(130, 'h') + ".example:99999",
         "socks5://***@" + std::string(107, 'h') + "…"},
    };
    std::string text;
    for (const auto& c : cases) text += c.first + "\n";
    auto outcome = import_text(text, PlainKind::Http);
    ASSERT_EQ(outcome.failures.size(), std::size(cases));
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const auto& f = outcome.failures[i];
        EXPECT_EQ(f.text, cases[i].second) << cases[i].first;
        for (const std::string secret : {"hunter2", "bob", "zzzz", "yAnz5TF", kUuid})
            EXPECT_EQ(f.text.find(secret), std::string::npos) << cases[i].first << " -> " << f.text;
    }
}

// What a shown text must never hold of a secret: a run of 8 of its characters, or the whole of it standing
// alone as a word. Empty when it holds neither.
std::string shows(std::string_view shown, std::string_view secret) {
    constexpr std::size_t kRun = 8;
    for (std::size_t i = 0; i + kRun <= secret.size(); ++i)
        if (shown.find(secret.substr(i, kRun)) != std::string_view::npos)
            return "shows \"" + std::string(secret.substr(i, kRun)) + "\"";
    for (auto at = shown.find(secret); at != std::string_view::npos; at = shown.find(secret, at + 1))
        if (redact::stands_alone(shown, at, secret.size())) return "shows the whole secret";
    return {};
}

// Every form a pasted list puts a proxy line in (other separators, quotation marks, list marks, notes after
// it): neither the shown text nor the reason holds the password, and the host and port the reader took
// stay readable.
TEST(RefusedEntries, HideThePasswordInEveryForm) {
    struct Row {
        std::string line;
        std::string password;
        std::string text;    // exact, when not empty
        std::string reason;  // exact, when not empty
    };
    const Row rows[] = {
        // The rules show the first two fields, and the password has a dot.
        {"alice:Pa.ss.word99:1.2.3.4:99999", "Pa.ss.word99", "***:***:***", "cổng không hợp lệ: ***"},
        {"alice;Pa.ss.word99;1.2.3.4;99999", "Pa.ss.word99", "***;***;1.2.3.4;99999", ""},
        {"alice Pa.ss.word99 1.2.3.4 99999", "Pa.ss.word99", "*** *** 1.2.3.4 99999", ""},
        {"alice|Pa.ss.word99|1.2.3.4|99999", "Pa.ss.word99", "***|***|1.2.3.4|99999", ""},
        {"\"alice:Pa.ss.word99:1.2.3.4:99999\",", "Pa.ss.word99", "***", ""},
        {"- alice:Pa.ss.word99:1.2.3.4:99999", "Pa.ss.word99", "- ***:***:***", ""},
        {"alice:Pa.ss.word99:1.2.3.4:99999 # note", "Pa.ss.word99", "***:***:***", ""},
        // Fields joined by blanks, which the reader reads, or by commas, which it does not.
        {"1.2.3.4,8080,alice,Pa.ss.word99", "Pa.ss.word99", "***", ""},
        {"1.2.3.4 99999 alice Pa.ss.word99", "Pa.ss.word99", "1.2.3.4 99999 *** ***", ""},
        {"socks5 1.2.3.4 1080 alice S3cr3t.Pass", "S3cr3t.Pass", "***", ""},
        {"[1.2.3.4, 99999, alice, Hunter2Secret]", "Hunter2Secret", "[***]", ""},
        {"(1.2.3.4; 99999; alice; Hunter2Secret)", "Hunter2Secret", "(***)", ""},
        // A password with "=": the rules show what stands before it.
        {"alice:Zz9~long+Key=val@1.2.3.4:99999", "Zz9~long+Key=val", "***:*** = ***", ""},
        {"1.2.3.4:99999:alice:Zz9~long+Key=val", "Zz9~long+Key=val", "1.2.3.4:99999:***:*** = ***", ""},
        {"password: MySecretPart=rest", "MySecretPart=rest", "password: *** = ***", ""},
        {"  pass = MySecretPart=rest", "MySecretPart=rest", "pass = ***", ""},
        // A query after the port, a colon, a list mark or a note after the line.
        {"alice:Hunter2Secret:1.2.3.4:1?x=1", "Hunter2Secret", "***:***:***:*** = ***",
         "cổng không hợp lệ: ***"},
        {"alice:Hunter2Secret:1.2.3.4:8080:", "Hunter2Secret", "***:***:***", ""},
        {"- alice:Hunter2Secret:1.2.3.4:99999", "Hunter2Secret", "- ***:***:***", ""},
        {"* alice:Hunter2Secret:1.2.3.4:99999", "Hunter2Secret", "* ***:***:***", ""},
        {"alice:Hunter2Secret:1.2.3.4:8080 note: x", "Hunter2Secret", "***:***:***", ""},
        {"alice:Hunter2Secret:1.2.3.4:8080 x=1", "Hunter2Secret", "***:***:***:*** = ***", ""},
        {"'alice:Hunter2Secret:1.2.3.4:99999'", "Hunter2Secret", "'***:***:***", "cổng không hợp lệ: ***"},
        // A link whose query holds an "@": its host stays, what follows the "@" goes.
        {"ftp://1.2.3.4:8080/?password=abc@Hunter2Secret", "Hunter2Secret", "ftp://1.2.3.4:8080", ""},
        {"socks5://1.2.3.4:99999/?pass=x@Hunter2Secret", "Hunter2Secret", "socks5://1.2.3.4:99999", ""},
        // A password holding "@", "/", "?" and "#", in a quoted line.
        {"\"1.2.3.4:99999:alice:p@ss/w0rd?#x:y\",", "p@ss/w0rd?#x", "***", "máy chủ không hợp lệ: ***"},
        {"1.2.3.4:99999:alice:p@ss/w0rd?#x:y", "p@ss/w0rd?#x", "***@***", ""},
        // Where the rules hide the password, their text stands.
        {"1.2.3.4:99999:alice:Hunter2Secret", "Hunter2Secret", "1.2.3.4:99999:***",
         "cổng không hợp lệ: 99999"},
        {"alice:Hunter2Secret@1.2.3.4:99999", "Hunter2Secret", "***@1.2.3.4:99999", ""},
        {"socks5://alice:Hunter2Secret@1.2.3.4:99999", "Hunter2Secret", "socks5://***@1.2.3.4:99999", ""},
        {R"({"server":"1.2.3.4","port":99999,"password":"Hunter2Secret"})", "Hunter2Secret", "***", ""},
        // A name without a dot before a bad port is no host the reader knows: it may be a password.
        {"frankfurt-premium-server-01:99999", "", "***:***", "cổng không hợp lệ: ***"},
        {"h.example:99999", "", "h.example:99999", "cổng không hợp lệ: 99999"},
        // Where the rules' text hides every secret, it stands as it is; a bad port is what the user needs.
        {"password = hunter2 1.2.3.4:99999", "hunter2", "password = ***", ""},
        {"proxy = 1.2.3.4:99999", "", "proxy = ***", ""},
        // A port with a letter may be a password: only digits stand where a port is shown.
        {"1.2.3.4:80a", "", "***:***", "cổng không hợp lệ: ***"},
        {"1.2.3.4:80a:alice:Hunter2Secret", "Hunter2Secret", "***:***:***", "cổng không hợp lệ: ***"},
        // Only " #" starts a comment.
        {"password: ab#cd#ef12", "ab#cd#ef12", "password: ***", ""},
        {"pass = ab#cd#ef12 # note", "ab#cd#ef12", "pass = ***", ""},
        // Fields joined by commas: read as fields where one is a host, to name the one that is wrong. A line
        // of key names shows none of them: a password may be a common word.
        {"host,port,user,password", "", "***", ""},
        {"proxyhost,99999,alice,Hunter2Secret", "Hunter2Secret", "***", ""},
        {"localhost,99999,alice,Hunter2Secret", "Hunter2Secret", "localhost,99999,***,***",
         "cổng không hợp lệ: 99999"},
        // A password shaped like an address, or holding the mask's own "*".
        {"alice:10.20.30.40:1.2.3.4:99999", "10.20.30.40", "***:***:***", "cổng không hợp lệ: ***"},
        {"alice:Hunt*r2Secret:1.2.3.4:99999", "Hunt*r2Secret", "***:***:***", "cổng không hợp lệ: ***"},
        // A piece of signs (the "=" of a Base64 end) is no secret word.
        {"ss://aes-256-gcm:Hunter2Secret@1.2.3.4:8388?type=ws&k=abcd==", "Hunter2Secret",
         "ss://***@1.2.3.4:8388", "chưa hỗ trợ: type=ws"},
        // A password of signs alone, beside a dotted host or one without a dot, in every form a line takes.
        {"alice:########:1.2.3.4:99999", "########", "***:***:***", "cổng không hợp lệ: ***"},
        {"alice:!@#$%^&*()_+:1.2.3.4:99999 x=1", "!@#$%^&*()_+", "***:***:***:*** = ***", ""},
        {"1.2.3.4,99999,alice,########", "########", "1.2.3.4,99999,***,***", ""},
        {"password: ########", "########", "password: ***", ""},
        {"password=#=#=#=#=", "#=#=#=#=", "password = ***", ""},
        {R"({"server":"1.2.3.4","port":99999,"password":"########"})", "########", "***", ""},
        {"- alice:S3cretPass:proxyhost:99999", "S3cretPass", "- ***:***:***", ""},
        {"alice:S3cretPass:proxyhost:99999:", "S3cretPass", "***:***:***", "cổng không hợp lệ: ***"},
        {"\"alice:S3cretPass:proxyhost:99999\",", "S3cretPass", "***", "cổng không hợp lệ: ***"},
        {"alice:S3cretPass:proxyhost:99999 x=1", "S3cretPass", "***:***:***:*** = ***", ""},
        {"alice:k=v=w=xyz1:proxyhost:99999", "k=v=w=xyz1", "***:*** = ***", "cổng không hợp lệ: ***"},
        {"alice:'pa\"ss':1.2.3.4:99999", "'pa\"ss'", "***", "cổng không hợp lệ: ***"},
        // A link whose password holds "/", "?", "#", "@", ":", "=" or quotes unencoded: its user
        // information ends at the "@" before the host, for the reader and the masks alike.
        {"http://alice:Zx9Secret#k2@h.example:0", "Zx9Secret#k2", "http://***@h.example:0",
         "cổng không hợp lệ: 0"},
        {"ss://aes-256-gcm:KeyLongPart/Part+Rest==@h.example:99999",
         "KeyLongPart/Part+Rest==", "ss://***@h.example:99999", "cổng không hợp lệ: 99999"},
        {"trojan://'\"/?#@:=S3cret@h.example:99999", "'\"/?#@:=S3cret", "trojan://***@h.example:99999",
         "cổng không hợp lệ: 99999"},
        {"socks5://h.example:99999/?x=a@b.example", "", "socks5://h.example:99999",
         "cổng không hợp lệ: 99999"},
        // A percent-encoded password cut in the reason: nothing of it after its mask.
        {"socks5://P%40ss%40Secret%2F" + std::string(70, 'Z') + ":1",
         "P%40ss%40Secret%2F" + std::string(70, 'Z'), "socks5://***", "máy chủ không hợp lệ: ***…"},
    };
    std::string text;
    for (const auto& r : rows) text += r.line + "\n";
    auto outcome = import_text(text, PlainKind::Http);
    ASSERT_EQ(outcome.failures.size(), std::size(rows));
    for (std::size_t i = 0; i < std::size(rows); ++i) {
        const auto& row = rows[i];
        const auto& f = outcome.failures[i];
        if (!row.text.empty()) {
            EXPECT_EQ(f.text, row.text) << row.line;
        }
        if (!row.reason.empty()) {
            EXPECT_EQ(f.reason, row.reason) << row.line;
        }
        if (row.password.empty()) continue;
        EXPECT_EQ(shows(f.text, row.password), "") << row.line << " -> " << f.text;
        EXPECT_EQ(shows(f.reason, row.password), "") << row.line << " -> " << f.reason;
    }
}

// The forms above swept: each password in every field order, separator and wrapping a pasted list gives it,
// and padded to every cut.
TEST(RefusedEntries, HideThePasswordInEveryWrapping) {
    const std::string passwords[] = {"Pa.ss.word99", "Zz9~long+Key=val", "Hunter2Secret",  "p@ss/w0rd?#x",
                                     "S3cr3t.Pass",  "########",         "!@#$%^&*()_+",   "k=v=w=xyz1",
                                     "Zx9Secret#k2", "'pa\"ss'wd\"",     "Key/Part+Rest=="};
    const std::string hosts[] = {"1.2.3.4", "h.example.com", "proxyhost"};
    const std::string separators[] = {":", ";", ",", " ", "|", "\t", ", "};
    const std::string wrappings[] = {
        "{}",     "\"{}\",", "'{}'",  "- {}", "* {}", "[{}]",   "({})",   "{} # note",           "{} note: x",
        "{} x=1", "{}\r",    "1. {}", "{};",  "<{}>", "\t{}\t", "\"{}\"", std::string("{}\0", 3)};
    std::vector<std::pair<std::string, std::string>> lines;  // line, password
    for (const auto& pw : passwords)
        for (const auto& host : hosts)
            for (const auto& sep : separators)
                for (const auto& wrap : wrappings) {
                    const std::string forms[] = {
                        "alice" + sep + pw + sep + host + sep + "99999",
                        host + sep + "99999" + sep + "alice" + sep + pw,
                        "alice:" + pw + "@" + host + sep + "99999",
                        host + ":99999@alice" + sep + pw,
                        "socks5://alice:" + pw + "@" + host + ":99999",
                        "trojan://" + pw + "@" + host + ":99999/p?x=1#n",
                        "password" + sep + pw,
                    };
                    for (const auto& form : forms) {
                        auto at = wrap.find("{}");
                        lines.emplace_back(wrap.substr(0, at) + form + wrap.substr(at + 2), pw);
                    }
                }
    // Padded so that the cut of the shown text, or of the line's scanned start, falls in the password.
    std::vector<std::size_t> pads;
    for (std::size_t n = 100; n <= 125; ++n) pads.push_back(n);
    for (std::size_t n = 16360; n <= 16390; n += 3) pads.push_back(n);
    for (const auto& pw : passwords)
        for (auto n : pads) {
            const std::string user(n, 'u');
            lines.emplace_back(user + ":" + pw + ":1.2.3.4:99999", pw);
            lines.emplace_back("1.2.3.4:99999:" + user + ":" + pw, pw);
            lines.emplace_back("- " + user + "," + pw + ",1.2.3.4,99999", pw);
        }
    // In parts, each within the refusals an import lists one by one.
    constexpr std::size_t kPart = kMaxListedFailures / 2;
    std::size_t refused = 0;
    for (std::size_t first = 0; first < lines.size(); first += kPart) {
        std::string text;
        auto last = std::min(lines.size(), first + kPart);
        for (std::size_t i = first; i < last; ++i) text += lines[i].first + "\n";
        auto outcome = import_text(text, PlainKind::Http);
        refused += outcome.failures.size();
        for (const auto& f : outcome.failures) {
            ASSERT_LE(first + f.line, last);
            const auto& [line, pw] = lines[first + f.line - 1];
            EXPECT_EQ(shows(f.text, pw), "") << line << " -> " << f.text;
            EXPECT_EQ(shows(f.reason, pw), "") << line << " -> " << f.reason;
        }
    }
    EXPECT_GT(refused, lines.size() / 2);
}

// The reason shows a value it took from the line where the text shows it too, or where it is one of the
// program's own values, and nothing of a password the reader took for one.
TEST(RefusedEntries, ReasonsShowWhatTheLineShows) {
    const std::string uuid = kUuid;
    const std::pair<std::string, std::string> rows[] = {
        {"alice:hunter2:myhost:80", "cổng không hợp lệ: ***"},
        {"alice:pw:myhost:80", "cổng không hợp lệ: ***"},
        {"socks5://a.example.com:+443", "cổng không hợp lệ: ***"},
        {"1.2.3.4:+443", "cổng không hợp lệ: ***"},
        {"socks5://a.example.com:99999/" + std::string(60, 'b') + "1", "cổng không hợp lệ: 99999"},
        {"1.2.3.4:80a", "cổng không hợp lệ: ***"},
        {"alice:80a:h.example:99999", "cổng không hợp lệ: ***"},
        {"http://alice:Zx9Secret#k2@h.example:80a", "cổng không hợp lệ: ***"},
        {"socks5://bad*host:1", "máy chủ không hợp lệ: ***"},
        {"socks5://" + std::string(300, 'h') + ".example:1", "máy chủ không hợp lệ: ***…"},
        {"socks5://P%40ss%40Secret%2F" + std::string(70, 'Z') + ":1", "máy chủ không hợp lệ: ***…"},
        {"socks5://alice:P%40ss%40Secret%2F" + std::string(70, 'Z') + ":1", "thiếu cổng"},
        {"ss://aes-256-gcm:hunter2@1.2.3.4:1?type=ws&k=abcd==", "chưa hỗ trợ: type=ws"},
        {"vless://" + uuid + "@h:1?security=x&pbk=abcd=", "chưa hỗ trợ: security=***"},
        {"vless://" + uuid + "@h:443?type=kcp", "chưa hỗ trợ: transport kcp"},
        {"vless://" + uuid + "@h:443?type=SuperSecretPasswordValue1234567", "chưa hỗ trợ: transport ***…"},
        {"vless://" + uuid + "@h:443?type=grpc-or-something-long", "chưa hỗ trợ: transport ***…"},
        {"vless://" + uuid + "@h:443?type=" + uuid, "chưa hỗ trợ: transport ***…"},
        {"ss://Hunter2Secret:hunter2@1.2.3.4:1", "phương thức Shadowsocks không hỗ trợ: ***"},
        {"ss://aes-256-cfb8:hunter2@1.2.3.4:1", "phương thức Shadowsocks không hỗ trợ: aes-256-cfb8"},
        {"ftp://1.2.3.4:21", "chưa hỗ trợ: ftp"},
    };
    std::string text;
    for (const auto& [line, reason] : rows) text += line + "\n";
    auto outcome = import_text(text, PlainKind::Http);
    ASSERT_EQ(outcome.failures.size(), std::size(rows));
    for (std::size_t i = 0; i < std::size(rows); ++i)
        EXPECT_EQ(outcome.failures[i].reason, rows[i].second) << rows[i].first;
}

// A refused line shows only what the reader of its form took as its scheme, server and port (a server only
// where the server check passes it), the names of known keys and the program's words; its reason a value of
// the line only where the text shows it, or where it is one of the program's own values.
TEST(RefusedEntries, ShowOnlyWhatTheReaderTook) {
    struct Row {
        std::string line;
        std::string text;
        std::string reason;
    };
    const Row rows[] = {
        // Look-alike separators: no server passes the check with one inside.
        {"alice\uFF1AS3cretPass99\uFF1A1.2.3.4:1080", "***:1080", "máy chủ không hợp lệ: ***"},
        {"alice\uFF20S3cretPass99\uFF20h.example:1080", "***:1080", "máy chủ không hợp lệ: ***"},
        // A password or a user name shaped like a host or a port.
        {"socks5 h.example 1080 alice p4ss.w0rd.x:8080", "***:***", "có khoảng trắng trong dòng"},
        {"proxyhost,99999,alice,Zq9.Secret.Pw:80800", "***:***", "cổng không hợp lệ: ***"},
        {"1.2.3.4:99999:alice:ab://p4ss.w0rd.x:8080", "1.2.3.4:99999:***", "cổng không hợp lệ: 99999"},
        {"alice.smith,12345,h.example,1080", "***", std::string(kCommas)},
        {"password:0000", "***:***", "cổng không hợp lệ: ***"},
        {"password:99999x", "***:***", "cổng không hợp lệ: ***"},
        {"S3cretPass,8080,alice,x", "***", "thiếu cổng"},
        {"1.2.3.4:99999@alice:S3cretPass99", "***@***:***", "cổng không hợp lệ: ***"},
        {"proxyhost:99999:alice:Pa.ss.word99 x=1", "***:***:***:*** = ***", "cổng không hợp lệ: ***"},
        // Swapped fields, and each query value the reader refuses.
        {"ss://hunter2hunter2:aes-256-gcm@h.example:443", "ss://***@h.example:443",
         "phương thức Shadowsocks không hỗ trợ: ***"},
        {"hysteria2://x@h.example:443?obfs=S3cretPass99", "hysteria2://***@h.example:443",
         "chưa hỗ trợ: obfs ***"},
        {"hysteria2://x@h.example:443?obfs=salamander", "hysteria2://***@h.example:443",
         "thiếu obfs-password"},
        {"vless://" + std::string(kUuid) + "@h.example:443?type=S3cretPass99", "vless://***@h.example:443",
         "chưa hỗ trợ: transport ***"},
        {"vless://" + std::string(kUuid) + "@h.example:443?type=grpc&security=S3cretPass99",
         "vless://***@h.example:443", "chưa hỗ trợ: security=***"},
        {"vless://" + std::string(kUuid) + "@h.example:443?net=S3cretPass99", "vless://***@h.example:443",
         "chưa hỗ trợ: transport ***"},
        {"vless://" + std::string(kUuid) + "@h.example:443?plugin=S3cretPass99", "vless://***@h.example:443",
         "chưa hỗ trợ: plugin ***"},
        {"vless://" + std::string(kUuid) + "@h.example:443?type=ws&ed=S3cretPass99",
         "vless://***@h.example:443", "chưa hỗ trợ: ed=***"},
        {"ss://aes-256-gcm:pw@h.example:443?type=S3cretPass99", "ss://***@h.example:443",
         "chưa hỗ trợ: type=***"},
        {"ss://aes-256-gcm:pw@h.example:443?type=ws", "ss://***@h.example:443", "chưa hỗ trợ: type=ws"},
        {"ss://aes-256-gcm:pw@h.example:443?security=S3cretPass99", "ss://***@h.example:443",
         "chưa hỗ trợ: security=***"},
        {"ss://aes-256-gcm:pw@h.example:443?plugin=S3cretPass99", "ss://***@h.example:443",
         "chưa hỗ trợ: plugin ***"},
        {"tuic://" + std::string(kUuid) + ":pw@h.example:443?congestion_control=S3cretPass99",
         "tuic://***@h.example:443", "chưa hỗ trợ: congestion_control ***"},
        {"tuic://" + std::string(kUuid) + ":pw@h.example:443?udp_relay_mode=S3cretPass99",
         "tuic://***@h.example:443", "chưa hỗ trợ: udp_relay_mode ***"},
        {"S3cretPass99://h.example:443", "S3cretPass99://h.example:443", "chưa hỗ trợ: s3cretpass99"},
        // IPv6 with a secret in it, and the bad port beside an address the check passes.
        {"[2001:db8::S3cretPass99]:99999", "***:***", "máy chủ không hợp lệ: ***"},
        {"[2001:db8::1]:99999", "[2001:db8::1]:99999", "cổng không hợp lệ: 99999"},
        {"socks5://alice:pw@[2001:db8::1]:99999", "socks5://***@[2001:db8::1]:99999",
         "cổng không hợp lệ: 99999"},
        // A key that names the obfuscation password in older configurations.
        {"- obfs: S3cretPass99", "- obfs: ***", "có khoảng trắng trong dòng"},
        {"obfs = S3cretPass99", "obfs = ***", ""},
    };
    std::string text;
    for (const auto& r : rows) text += r.line + "\n";
    auto outcome = import_text(text, PlainKind::Http);
    ASSERT_EQ(outcome.failures.size(), std::size(rows));
    for (std::size_t i = 0; i < std::size(rows); ++i) {
        const auto& f = outcome.failures[i];
        EXPECT_EQ(f.text, rows[i].text) << rows[i].line;
        if (!rows[i].reason.empty()) {
            EXPECT_EQ(f.reason, rows[i].reason) << rows[i].line;
        }
        for (std::string secret : {"S3cretPass99", "hunter2hunter2", "p4ss.w0rd", "Zq9.Secret", "alice"})
            if (!rows[i].line.starts_with("S3cretPass99://")) {
                EXPECT_EQ(shows(f.text, secret), "") << rows[i].line << " -> " << f.text;
                EXPECT_EQ(shows(f.reason, secret), "") << rows[i].line << " -> " << f.reason;
            }
    }
}

// Every look-alike of a separator a list typed with another input method holds: the line around it is no
// server, so neither the password nor the user name beside it shows.
TEST(RefusedEntries, LookAlikeSeparatorsShowNoCredential) {
    const std::string look_alikes[] = {"\uFF1A", "\uFF20", "\uFF1D", "\u2236", "\uFE55", "\uFE6B",
                                       "\uFE66", "\uA789", "\uFF0E", "\u3002", "\u200B"};
    const std::string hosts[] = {"1.2.3.4", "h.example"};
    std::vector<std::string> lines;
    for (const auto& sep : look_alikes)
        for (const auto& host : hosts) {
            lines.push_back("alice" + sep + "S3cretPass99" + sep + host + ":1080");
            lines.push_back("alice" + sep + "S3cretPass99" + sep + host + ":99999");
            lines.push_back(host + ":1080" + sep + "alice" + sep + "S3cretPass99");
            lines.push_back("alice:S3cretPass99" + sep + host + ":1080");
            lines.push_back("alice" + sep + "S3cretPass99@" + host + ":99999");
            lines.push_back("socks5://alice" + sep + "S3cretPass99" + sep + host + ":1080");
            lines.push_back(host + sep + "1080" + sep + "alice" + sep + "S3cretPass99");
        }
    std::size_t refused = 0;
    for (const auto& line : lines) {
        auto outcome = import_text(line, PlainKind::Http);
        for (const auto& f : outcome.failures) {
            ++refused;
            for (std::string secret : {"S3cretPass99", "alice"}) {
                EXPECT_EQ(shows(f.text, secret), "") << line << " -> " << f.text;
                EXPECT_EQ(shows(f.reason, secret), "") << line << " -> " << f.reason;
            }
        }
    }
    EXPECT_GT(refused, lines.size() / 2);
}

// Refused entries carry bytes that are not UTF-8 out as U+FFFD: the outcome goes out as JSON.
TEST(RefusedEntries, AreValidUtf8) {
    const std::string cases[] = {
        "\xFF\xFE:80",
        "h\xC3(:80",
        "trojan://pw@h\xE2\x82.example:99999",
        "socks5://a:b@bad\xF0\x9F\x98host:1",
        "vless://x@h.example:443?security=\xC0\xAF",
        "alice:hunter2:h\xED\xA0\x80:80",
        "ss://" + text::encode_base64("aes-256-gcm:pw@h\xFF:1"),
        "[Interface]\nPrivateKey = \xFF\n",
        "proxies:\n  - {type: trojan, server: s.example, port: 443, password: hunter2, network: \"\\xFF\"}\n",
        std::string(200, 'a') + "\xE2\x82\xAC\xE2\x82\xAC" + "\xFF",
    };
    for (const auto& text : cases) {
        auto outcome = import_text(text, PlainKind::Http);
        ASSERT_FALSE(outcome.failures.empty()) << text;
        for (const auto& f : outcome.failures) {
            EXPECT_TRUE(text::valid_utf8(f.text)) << text << " -> " << f.text;
            EXPECT_TRUE(text::valid_utf8(f.reason)) << text << " -> " << f.reason;
        }
    }
}

}  // namespace
}  // namespace kavrel::import
