// The URL parser against Node's built-in URL class, the reference implementation of the standard.
#include "kavrel/url/url.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "kavrel/testkit/testkit.hpp"

namespace kavrel::url {
namespace {

const std::vector<std::string> kInputs = {
    // Forms the remote DNS text produces.
    "udp://8.8.8.8",
    "udp://8.8.8.8:53",
    "udp://[2001:db8::1]:53",
    "udp://[2001:DB8:0:0:0:0:0:1]",
    "udp://[::ffff:1.2.3.4]",
    "udp://[::]",
    "udp://[1:0:0:2:0:0:0:3]",
    "udp://[1::2::3]",
    "udp://[::1.2.3]",
    "udp://[::1.2.3.4.5]",
    "udp://[::01.2.3.4]",
    "udp://[1:2:3:4:5:6:7:8:9]",
    "udp://[fe80::1%25eth0]",
    "udp://2001:db8::1",
    "tcp://DNS.Google:853",
    "tls://dns.google",
    "tls://dns.google/",
    "tls://dns.google/path",
    "udp://1.1.1.1?x=1",
    "udp://1.1.1.1#",
    "udp://1.1.1.1#frag",
    "udp://user@1.1.1.1",
    "udp://user:pass@1.1.1.1",
    "udp://:pass@1.1.1.1",
    "udp://@1.1.1.1",
    "udp://a@b@1.1.1.1",
    "udp://a:b:c@h",
    "udp://user@",
    "udp://",
    "udp:///path",
    "udp://:53",
    "udp://h:",
    "udp://h:0",
    "udp://h:0053",
    "udp://h:65535",
    "udp://h:65536",
    "udp://h:70000",
    "udp://h:5x",
    "udp://mailto:x",
    "udp://a b",
    "udp://a^b",
    "udp://a<b",
    "udp://a%20b",
    "udp://bücher.de",
    "udp://h/a/./b/../c",
    "udp://h/%2e%2E/x",
    "udp://h/a b?c d#e f",
    "udp://h\\x",
    "https://1.1.1.1/dns-query",
    "https://1.1.1.1:443/dns-query",
    "https://1.1.1.1:8443/dns-query",
    "https://dns.google",
    "https://dns.google/",
    "https://DNS.Google/Dns-Query?name=a&type=A",
    "https://dns.google/a/../b/./c",
    "https://dns.google\\dns-query",
    "https:dns.google/x",
    "https:///dns.google/x",
    "https://0x7f.1/",
    "https://0177.0.0.1/",
    "https://127.1/",
    "https://4294967295/",
    "https://4294967296/",
    "https://1.2.3.256/",
    "https://256.1.1.1/",
    "https://1.2.3.4.5/",
    "https://1.2.3.4./",
    "https://09.1.1.1/",
    "https://0x/",
    "https://a.0x1g/",
    "https://foo.1a/",
    "https://example.123/",
    "https://%41.com/",
    "https://a%2Fb.com/",
    "https://bücher.de/",
    "https://xn--bcher-kva.de/",
    "https://xn--a.com/",
    "https://a..b/",
    "https://_dns.example/",
    "https:// /",
    "https://",
    "https://@h/",
    "https://u:p@h/",
    "https://h/?q='x'",
    "https://h/#a`b",
    "h3://dns.google/dns-query",
    "H3://Dns.Google:443/dns-query",
    "quic://dns.adguard.com",
    "QUIC://[::1]:853",
    "doh://dns.google",
    "http://dns.google",
    "ws://h:80/",
    "ftp://h:21/",
    "file:///etc/hosts",
    "file://localhost/etc",
    "udp:1.1.1.1://",
    "udp:/x://",
    "1udp://x",
    "+udp://x",
    "u+d-p.://x",
    "  udp://x  ",
    "\tudp://x\n",
    "udp://x\ty/p\na",
    "://x",
    "",
};

struct Oracle {
    bool ok = false;
    std::string href, protocol, username, password, hostname, port, pathname, search, hash;
};

// One run of Node over every input.
std::vector<Oracle> ask_node(const std::vector<std::string>& inputs) {
    const char* script = R"(
const inputs = JSON.parse(require('fs').readFileSync(0, 'utf8'));
console.log(JSON.stringify(inputs.map(s => {
  try {
    const u = new URL(s);
    return {ok: true, href: u.href, protocol: u.protocol, username: u.username, password: u.password,
            hostname: u.hostname, port: u.port, pathname: u.pathname, search: u.search, hash: u.hash};
  } catch (e) { return {ok: false}; }
})));)";
    auto r = testkit::run({"node", "-e", script}, nlohmann::json(inputs).dump());
    if (r.exit_code != 0) throw std::runtime_error("node failed: " + r.out);
    auto out = nlohmann::json::parse(r.out);
    std::vector<Oracle> result;
    for (const auto& o : out) {
        Oracle x;
        x.ok = o["ok"].get<bool>();
        if (x.ok) {
            for (auto [field, key] : {std::pair{&x.href, "href"},
                                      {&x.protocol, "protocol"},
                                      {&x.username, "username"},
                                      {&x.password, "password"},
                                      {&x.hostname, "hostname"},
                                      {&x.port, "port"},
                                      {&x.pathname, "pathname"},
                                      {&x.search, "search"},
                                      {&x.hash, "hash"}})
                *field = o[key].get<std::string>();
        }
        result.push_back(x);
    }
    return result;
}

bool have_node() {
    return testkit::run({"node", "--version"}).exit_code == 0;
}

TEST(UrlParser, AgreesWithNodeUrl) {
    if (!have_node()) {
        if (std::getenv("CI")) FAIL() << "node is missing";
        GTEST_SKIP() << "node is missing";
    }
    auto oracle = ask_node(kInputs);
    ASSERT_EQ(oracle.size(), kInputs.size());
    for (std::size_t i = 0; i < kInputs.size(); ++i) {
        SCOPED_TRACE("input: " + nlohmann::json(kInputs[i]).dump());
        auto mine = parse(kInputs[i]);
        const Oracle& o = oracle[i];
        ASSERT_EQ(mine.has_value(), o.ok);
        if (!o.ok) continue;
        EXPECT_EQ(mine->href(), o.href);
        EXPECT_EQ(mine->scheme + ":", o.protocol);
        EXPECT_EQ(mine->username, o.username);
        EXPECT_EQ(mine->password, o.password);
        EXPECT_EQ(mine->hostname(), o.hostname);
        EXPECT_EQ(mine->port ? std::to_string(*mine->port) : "", o.port);
        EXPECT_EQ(mine->path, o.pathname);
        EXPECT_EQ(mine->query && !mine->query->empty() ? "?" + *mine->query : "", o.search);
        EXPECT_EQ(mine->fragment && !mine->fragment->empty() ? "#" + *mine->fragment : "", o.hash);
    }
}

// What Node cannot show: an empty fragment and an empty query still count as present.
TEST(UrlParser, KeepsEmptyQueryAndFragmentApartFromNone) {
    auto u = parse("udp://h?#");
    ASSERT_TRUE(u);
    EXPECT_EQ(u->query, std::optional<std::string>(""));
    EXPECT_EQ(u->fragment, std::optional<std::string>(""));
    auto v = parse("udp://h");
    ASSERT_TRUE(v);
    EXPECT_FALSE(v->query);
    EXPECT_FALSE(v->fragment);
    EXPECT_FALSE(v->host && std::get_if<host::Name>(&*v->host)->text.empty());
}

TEST(DomainToAscii, BrowserSettingsOfUts46) {
    const std::pair<std::string_view, std::optional<std::string>> cases[] = {
        {"EXAMPLE.com", "example.com"},
        {"B\u00FCcher.example", "xn--bcher-kva.example"},
        {"\u0111\u1ea1i.vn", "xn--i-kia818t.vn"},
        {"-lead.example", "-lead.example"},  // hyphen checks are off
        {"a..b", "a..b"},                    // empty labels are not refused here
        {"a\u200Db.example", std::nullopt},  // CheckJoiners
        {"\u05D0a.example", std::nullopt},   // CheckBidi
        {"xn--zz.example", std::nullopt},    // not valid Punycode
    };
    for (const auto& [in, want] : cases) EXPECT_EQ(domain_to_ascii(in), want) << in;
}

TEST(PercentDecode, TwoHexDigitsMakeAByteAndNothingElseChanges) {
    const std::pair<std::string_view, std::string> cases[] = {
        {"", ""},         {"a%20b", "a b"}, {"%41%6a%6A", "Ajj"},
        {"%", "%"},       {"%4", "%4"},     {"%4g", "%4g"},
        {"100%", "100%"}, {"%%41", "%A"},   {"%00x", std::string("\0x", 2)},
        {"%FF", "\xFF"},  // bytes, not necessarily UTF-8
    };
    for (const auto& [in, want] : cases) EXPECT_EQ(percent_decode(in), want) << in;
}

}  // namespace
}  // namespace kavrel::url
