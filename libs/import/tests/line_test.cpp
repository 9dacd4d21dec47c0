#include <gtest/gtest.h>

#include <string>

#include "brief.hpp"
#include "kavrel/import/link.hpp"
#include "kavrel/import/plain.hpp"

namespace kavrel::import {
namespace {

using test::line_result;

struct LineCase {
    std::string line;
    std::string expected;  // brief JSON of the proxy, or "ERR " and the refusal text
};

void PrintTo(const LineCase& c, std::ostream* os) {
    *os << c.line;
}

class HttpSocksLinks : public testing::TestWithParam<LineCase> {};
TEST_P(HttpSocksLinks, ParseToExactRecord) {
    EXPECT_EQ(line_result(GetParam().line), GetParam().expected);
}
INSTANTIATE_TEST_SUITE_P(
    Links, HttpSocksLinks,
    testing::Values(
        LineCase{
            "HTTP://user:p%3Ass@1.2.3.4:8080#Office",
            R"({"name":"Office","server":"1.2.3.4","port":8080,"protocol":{"type":"http","username":"user","password":"p:ss"}})"},
        LineCase{
            "https://h.example:443?alpn=h2,http/1.1&fp=NONE&sni=s.example",
            R"({"name":"https h.example:443","server":"h.example","port":443,"protocol":{"type":"http","tls":{"server_name":"s.example","alpn":["h2","http/1.1"]}}})"},
        LineCase{
            "https://h.example:443?fp=chrome&allowInsecure=1",
            R"({"name":"https h.example:443","server":"h.example","port":443,"protocol":{"type":"http","tls":{"insecure":true,"fingerprint":"chrome"}}})"},
        LineCase{"http://h.example:80/?sni=x&alpn=h2",
                 R"({"name":"http h.example:80","server":"h.example","port":80,"protocol":{"type":"http"}})"},
        LineCase{
            "socks5h://1.2.3.4:1080",
            R"({"name":"socks5 1.2.3.4:1080","server":"1.2.3.4","port":1080,"protocol":{"type":"socks5"}})"},
        LineCase{
            "socks://u@1.2.3.4:1080",
            R"({"name":"socks5 1.2.3.4:1080","server":"1.2.3.4","port":1080,"protocol":{"type":"socks5","username":"u"}})"},
        LineCase{
            "socks5://:@1.2.3.4:1080#%20",
            R"({"name":"socks5 1.2.3.4:1080","server":"1.2.3.4","port":1080,"protocol":{"type":"socks5"}})"},
        LineCase{
            "socks5://1.2.3.4:1080:u:p",
            R"({"name":"socks5 1.2.3.4:1080","server":"1.2.3.4","port":1080,"protocol":{"type":"socks5","username":"u","password":"p"}})"},
        LineCase{
            "https://1.2.3.4:1080:u:p/",
            R"({"name":"https 1.2.3.4:1080","server":"1.2.3.4","port":1080,"protocol":{"type":"http","username":"u","password":"p","tls":{}}})"},
        LineCase{
            "socks5://u:p@[2001:db8::1]:1080",
            R"({"name":"socks5 [2001:db8::1]:1080","server":"2001:db8::1","port":1080,"protocol":{"type":"socks5","username":"u","password":"p"}})"},
        LineCase{"socks5://u:p@2001:db8::1:1080", "ERR thiếu cổng"},
        LineCase{"socks5://u:p@:1080", "ERR thiếu máy chủ"}, LineCase{"socks5://u:p@", "ERR thiếu máy chủ"},
        LineCase{"socks5://h.example:99999", "ERR cổng không hợp lệ: 99999"},
        LineCase{"socks5://bad*host:1", "ERR máy chủ không hợp lệ: bad*host"},
        LineCase{"socks5://1.2.3.4:1080#%E2%9C%93%20My%00Proxy",
                 R"({"name":"✓ MyProxy","server":"1.2.3.4","port":1080,"protocol":{"type":"socks5"}})"},
        LineCase{"ftp://x", "ERR chưa hỗ trợ: ftp"},
        LineCase{"ABCDEFGHIJKLMNOPQRSTUVWXYZ://x", "ERR cổng không hợp lệ: //x"},
        LineCase{"my_s://1.2.3.4:80", "ERR cổng không hợp lệ: //1.2.3.4"},
        LineCase{"abcdefghijklmnop://x", "ERR chưa hỗ trợ: abcdefghijklmnop"},
        LineCase{"abcdefghijklmnopq://h:1", "ERR cổng không hợp lệ: //h"},
        LineCase{
            "trojan://p@ss/w@rd@1.2.3.4:443",
            R"({"name":"trojan 1.2.3.4:443","server":"1.2.3.4","port":443,"protocol":{"type":"trojan","password":"p@ss/w@rd"}})"},
        // A password holding "/", "?", "#" or "@" unencoded ends at the "@" before a host and a port; what
        // reads as one before the first "/", "?" or "#" is the host, whatever follows.
        LineCase{
            "http://alice:Zx9/Sec?r#et@h.example:8080/p#Office",
            R"({"name":"Office","server":"h.example","port":8080,"protocol":{"type":"http","username":"alice","password":"Zx9/Sec?r#et"}})"},
        LineCase{"http://alice:Zx9Secret#k2@h.example:0", "ERR cổng không hợp lệ: 0"},
        LineCase{"http://alice:Zx9Secret#k2@h.example:80a", "ERR cổng không hợp lệ: 80a"},
        LineCase{"ss://aes-256-gcm:KeyLongPart/Part+Rest==@h.example:99999", "ERR cổng không hợp lệ: 99999"},
        LineCase{"socks5://h.example:99999/?x=a@b.example", "ERR cổng không hợp lệ: 99999"},
        LineCase{"trojan://h.example:99999/?x=a@b.example:1080", "ERR cổng không hợp lệ: 99999"},
        LineCase{"trojan://pw@h.example:99999#me@home.example:80", "ERR cổng không hợp lệ: 99999"},
        LineCase{"", "ERR dòng trống hoặc chú thích"},
        LineCase{"\uFEFF  # note", "ERR dòng trống hoặc chú thích"},
        LineCase{"//x", "ERR dòng trống hoặc chú thích"}, LineCase{"/", "ERR thiếu cổng"}));

TEST(LineLimits, SixteenKiBIsTheLongestLine) {
    std::string head = "socks5://1.2.3.4:1080#";
    std::string fits = head + std::string(16384 - head.size(), 'n');
    auto r = parse_line(fits, PlainKind::Http);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->name, std::string(127, 'n') + "\u2026");
    EXPECT_EQ(parse_line(fits + "n", PlainKind::Http).error(), error(ImportLineError::Kind::TooLong));
    // Trimming comes before the length test.
    EXPECT_TRUE(parse_line("  " + fits + "  ", PlainKind::Http));
}

TEST(LineLimits, FragmentNamesAreCutTo128Characters) {
    auto r = parse_line("socks5://1.2.3.4:1080#" + std::string(200, 'x'), PlainKind::Http);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->name, std::string(127, 'x') + "\u2026");
}

class PlainLines : public testing::TestWithParam<LineCase> {};
TEST_P(PlainLines, ParseToExactRecord) {
    EXPECT_EQ(line_result(GetParam().line), GetParam().expected);
}
INSTANTIATE_TEST_SUITE_P(
    Plain, PlainLines,
    testing::Values(
        LineCase{
            "192.0.2.1:8080",
            R"({"name":"http 192.0.2.1:8080","server":"192.0.2.1","port":8080,"protocol":{"type":"http"}})"},
        LineCase{
            "LOCALHOST:3128",
            R"({"name":"http LOCALHOST:3128","server":"LOCALHOST","port":3128,"protocol":{"type":"http"}})"},
        LineCase{
            "1.2.3.4:80:user:pa:ss",
            R"({"name":"http 1.2.3.4:80","server":"1.2.3.4","port":80,"protocol":{"type":"http","username":"user","password":"pa:ss"}})"},
        LineCase{
            "user:pass:1.2.3.4:80",
            R"({"name":"http 1.2.3.4:80","server":"1.2.3.4","port":80,"protocol":{"type":"http","username":"user","password":"pass"}})"},
        LineCase{"user:pass:myhost:80", "ERR cổng không hợp lệ: pass"},
        LineCase{"john.doe:pw:1.2.3.4:80", "ERR cổng không hợp lệ: pw"},
        LineCase{"1.2.3.4:80:user", "ERR thiếu mật khẩu"}, LineCase{"1.2.3.4:80:", "ERR thiếu mật khẩu"},
        LineCase{
            "user:pass@1.2.3.4:80",
            R"({"name":"http 1.2.3.4:80","server":"1.2.3.4","port":80,"protocol":{"type":"http","username":"user","password":"pass"}})"},
        LineCase{
            "user@1.2.3.4:80",
            R"({"name":"http 1.2.3.4:80","server":"1.2.3.4","port":80,"protocol":{"type":"http","username":"user"}})"},
        LineCase{
            "us:p:a@ss@1.2.3.4:80",
            R"({"name":"http 1.2.3.4:80","server":"1.2.3.4","port":80,"protocol":{"type":"http","username":"us","password":"p:a@ss"}})"},
        LineCase{
            "1.2.3.4:80@user:pass",
            R"({"name":"http 1.2.3.4:80","server":"1.2.3.4","port":80,"protocol":{"type":"http","username":"user","password":"pass"}})"},
        LineCase{
            "1.2.3.4:80@5.6.7.8:90",
            R"({"name":"http 5.6.7.8:90","server":"5.6.7.8","port":90,"protocol":{"type":"http","username":"1.2.3.4","password":"80"}})"},
        LineCase{
            "[2001:db8::1]:1080",
            R"({"name":"http [2001:db8::1]:1080","server":"2001:db8::1","port":1080,"protocol":{"type":"http"}})"},
        LineCase{
            "[2001:db8::1]:1080:u:p",
            R"({"name":"http [2001:db8::1]:1080","server":"2001:db8::1","port":1080,"protocol":{"type":"http","username":"u","password":"p"}})"},
        LineCase{"[2001:db8::1]:1080:u", "ERR thiếu mật khẩu"}, LineCase{"[2001:db8::1]", "ERR thiếu cổng"},
        LineCase{"[2001:db8::1", "ERR máy chủ không hợp lệ: [2001:db8::1"},
        LineCase{"[2001:db8::1]:0", "ERR cổng không hợp lệ: 0"},
        LineCase{
            "1.2.3.4 8080 user pass",
            R"({"name":"http 1.2.3.4:8080","server":"1.2.3.4","port":8080,"protocol":{"type":"http","username":"user","password":"pass"}})"},
        LineCase{
            "1.2.3.4;8080;user;pass",
            R"({"name":"http 1.2.3.4:8080","server":"1.2.3.4","port":8080,"protocol":{"type":"http","username":"user","password":"pass"}})"},
        LineCase{"1.2.3.4|8080",
                 R"({"name":"http 1.2.3.4:8080","server":"1.2.3.4","port":8080,"protocol":{"type":"http"}})"},
        LineCase{"a b c d e", "ERR có khoảng trắng trong dòng"},
        // Split into fields, the line is refused for the one that is wrong.
        LineCase{"1.2.3.4 x", "ERR cổng không hợp lệ: x"}, LineCase{"192.0.2.1", "ERR thiếu cổng"},
        LineCase{"1.2.3.4:0", "ERR cổng không hợp lệ: 0"},
        LineCase{"1.2.3.4:65536", "ERR cổng không hợp lệ: 65536"}, LineCase{"u:p@1.2.3.4", "ERR thiếu cổng"},
        LineCase{"u:p@bad*host:1", "ERR máy chủ không hợp lệ: bad*host"}));

TEST(PlainLines, KindDecidesTheProtocol) {
    EXPECT_EQ(
        line_result("1.2.3.4:1080:u:p", PlainKind::Socks5),
        R"({"name":"socks5 1.2.3.4:1080","server":"1.2.3.4","port":1080,"protocol":{"type":"socks5","username":"u","password":"p"}})");
    // A scheme overrides the kind.
    EXPECT_EQ(line_result("http://1.2.3.4:80", PlainKind::Socks5),
              R"({"name":"http 1.2.3.4:80","server":"1.2.3.4","port":80,"protocol":{"type":"http"}})");
}

TEST(LinkSplitter, TailKeepsEmptyPiecesAndDecodes) {
    auto tail = link_tail("/path?a=1&&b&c%3D=x%20y#fr%41g");
    EXPECT_EQ(tail.query, (QueryPairs{{"a", "1"}, {"", ""}, {"b", ""}, {"c=", "x y"}}));
    EXPECT_EQ(tail.fragment, "frAg");
    EXPECT_EQ(link_tail("#").fragment, "");
    EXPECT_EQ(link_tail("").fragment, std::nullopt);
    EXPECT_EQ(link_tail("#a?b=c").query, QueryPairs{});
}

TEST(LinkSplitter, PortListsOnlyWhenAllowed) {
    auto r = split_link("pw@h.example:443,5000-6000/?x=1#n", true);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->port, 443);
    EXPECT_EQ(r->user_info, "pw");
    EXPECT_EQ(split_link("pw@h.example:443,5000-6000", false).error(),
              bad_port(vouch(redact::Vouch::Text, "443,5000-6000")));
}

}  // namespace
}  // namespace kavrel::import
