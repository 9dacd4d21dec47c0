/*
 * Exercises remote_server, which turns a DNS address given as text into a server object, and
 * url_of, which gives the address of a built-in resolver choice. Two parameterised suites do the
 * bulk of the work: one pairs accepted texts with the object expected, the other pairs refused
 * texts with the reason reported. Separate tests cover the masking of credentials, the tag and
 * detour arguments, and the agreement between url_of, the default options and remote_server.
 */
#include "kavrel/singbox/dns.hpp"
#include "kavrel/singbox/config.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kavrel::singbox::dns {
namespace {

using json::Doc;

struct Accepted {
    std::string text;
    Doc expected;  // without "tag" and "detour", which every case has
};

class RemoteServerAccepts : public testing::TestWithParam<Accepted> {};

TEST_P(RemoteServerAccepts, BuildsTheServer) {
    const auto& c = GetParam();
    auto got = remote_server(c.text, "dns-remote", "proxy");
    ASSERT_TRUE(got) << to_text(got.error());
    Doc want = c.expected;
    want["tag"] = "dns-remote";
    want["detour"] = "proxy";
    EXPECT_EQ(*got, want);
}

INSTANTIATE_TEST_SUITE_P(
    Forms, RemoteServerAccepts,
    testing::Values(
        Accepted{"8.8.8.8", {{"type", "udp"}, {"server", "8.8.8.8"}}},
        Accepted{"[2001:db8::1]:53", {{"type", "udp"}, {"server", "2001:db8::1"}, {"server_port", 53}}},
        Accepted{"[2001:DB8:0:0::1]", {{"type", "udp"}, {"server", "2001:db8::1"}}},
        Accepted{"[::ffff:1.2.3.4]", {{"type", "udp"}, {"server", "::ffff:1.2.3.4"}}},
        Accepted{"https://1.1.1.1/dns-query",
                 {{"type", "https"}, {"server", "1.1.1.1"}, {"path", "/dns-query"}}},
        Accepted{"https://dns.google", {{"type", "https"}, {"server", "dns.google"}}},
        Accepted{"https://dns.google:443/", {{"type", "https"}, {"server", "dns.google"}}},
        Accepted{"https://dns.google:8443/q",
                 {{"type", "https"}, {"server", "dns.google"}, {"server_port", 8443}, {"path", "/q"}}},
        Accepted{"https://dns.google/dns-query?ct=x",
                 {{"type", "https"}, {"server", "dns.google"}, {"path", "/dns-query?ct=x"}}},
        Accepted{"https://dns.google/?", {{"type", "https"}, {"server", "dns.google"}, {"path", "/?"}}},
        Accepted{"h3://Dns.Google/dns-query",
                 {{"type", "h3"}, {"server", "dns.google"}, {"path", "/dns-query"}}},
        Accepted{"tls://DNS.Google:853", {{"type", "tls"}, {"server", "dns.google"}, {"server_port", 853}}},
        Accepted{"TCP://9.9.9.9", {{"type", "tcp"}, {"server", "9.9.9.9"}}},
        Accepted{"quic://[::1]:853", {{"type", "quic"}, {"server", "::1"}, {"server_port", 853}}},
        // IPv4-compatible addresses are plain hexadecimal groups; only mapped ones keep a dotted tail.
        Accepted{"udp://[::1:2]", {{"type", "udp"}, {"server", "::1:2"}}},
        Accepted{"https://[::a:b]/x", {{"type", "https"}, {"server", "::a:b"}, {"path", "/x"}}},
        Accepted{"tcp://[::ffff:1.2.3.4]", {{"type", "tcp"}, {"server", "::ffff:1.2.3.4"}}},
        Accepted{"udp://1.1.1.1/", {{"type", "udp"}, {"server", "1.1.1.1"}}},
        Accepted{"udp://h:0053", {{"type", "udp"}, {"server", "h"}, {"server_port", 53}}},
        Accepted{"https://0x7f.1", {{"type", "https"}, {"server", "127.0.0.1"}}},
        Accepted{"  \u00a0tls://dns.google\u3000 ", {{"type", "tls"}, {"server", "dns.google"}}},
        Accepted{"udp://@1.1.1.1", {{"type", "udp"}, {"server", "1.1.1.1"}}},
        // Dot segments fold away before the path is looked at.
        Accepted{"quic://h/a/..", {{"type", "quic"}, {"server", "h"}}}));

struct Refused {
    std::string text;
    std::string reason;
};

class RemoteServerRefuses : public testing::TestWithParam<Refused> {};

TEST_P(RemoteServerRefuses, NamesTheReasonAndTheTextAsGiven) {
    const auto& c = GetParam();
    auto got = remote_server(c.text, "dns-remote", "proxy");
    ASSERT_FALSE(got) << got->dump();
    // The parentheses hold the input untrimmed, so three spaces give "trống (   )".
    EXPECT_EQ(got.error(), BuildError{build_error::InvalidRemoteDns{c.reason + " (" + c.text + ")"}});
    EXPECT_EQ(to_text(got.error()), "địa chỉ DNS từ xa không hợp lệ: " + c.reason + " (" + c.text + ")");
}

INSTANTIATE_TEST_SUITE_P(
    Reasons, RemoteServerRefuses,
    testing::Values(Refused{"", "trống"}, Refused{"   ", "trống"}, Refused{"\t\u2003", "trống"},
                    Refused{"udp://h:70000", "không đọc được"}, Refused{"h:65536", "không đọc được"},
                    Refused{"udp://:53", "không đọc được"}, Refused{"mailto:x", "không đọc được"},
                    Refused{"https://", "không đọc được"}, Refused{"udp://a b", "không đọc được"},
                    Refused{"doh://dns.google", "kiểu không hỗ trợ"},
                    Refused{"http://dns.google", "kiểu không hỗ trợ"}, Refused{"://x", "không đọc được"},
                    Refused{"udp:1.1.1.1://", "thiếu máy chủ"}, Refused{"udp:///x", "thiếu máy chủ"},
                    Refused{"udp://", "thiếu máy chủ"},
                    Refused{"https://1.1.1.1/dns-query#", "không được có tài khoản hoặc #"},
                    Refused{"tls://dns.google#x", "không được có tài khoản hoặc #"},
                    Refused{"udp://1.1.1.1:0", "cổng bằng 0"}, Refused{"1.1.1.1:0", "cổng bằng 0"},
                    Refused{"tls://dns.google/dns-query", "chỉ DNS https/h3 mới có đường dẫn"},
                    Refused{"udp://1.1.1.1?x=1", "chỉ DNS https/h3 mới có đường dẫn"},
                    Refused{"udp://1.1.1.1/?", "chỉ DNS https/h3 mới có đường dẫn"}));

// User information is a secret: the refusal shows "***" in its place, whatever the reason.
TEST(RemoteServer, MasksUserInformationInTheRefusal) {
    // `detail` is the complete text carried by the error: the reason followed by the masked
    // address.
    struct Case {
        std::string text;
        std::string detail;
    };
    const Case cases[] = {
        {"udp://user:pw@1.1.1.1", "không được có tài khoản hoặc # (udp://***@1.1.1.1)"},
        {"udp://user@1.1.1.1", "không được có tài khoản hoặc # (udp://***@1.1.1.1)"},
        {"udp://:pw@1.1.1.1", "không được có tài khoản hoặc # (udp://***@1.1.1.1)"},
        {"https://a@b:c@dns.google/dns-query",
         "không được có tài khoản hoặc # (https://***@dns.google/dns-query)"},
        {"admin:secret@9.9.9.9:53", "không được có tài khoản hoặc # (***@9.9.9.9:53)"},
        {" tls://u:p@h:99999 ", "không đọc được ( tls://***@h:99999 )"},
        {"doh://u:p@h/x@y", "kiểu không hỗ trợ (doh://***@h/x@y)"},
        {"udp://1.1.1.1/a@b", "chỉ DNS https/h3 mới có đường dẫn (udp://1.1.1.1/a@b)"},
    };
    for (const auto& c : cases) {
        auto got = remote_server(c.text, "dns-remote", "proxy");
        ASSERT_FALSE(got) << c.text;
        EXPECT_EQ(got.error(), BuildError{build_error::InvalidRemoteDns{c.detail}});
    }
}

// Uses values other than the "dns-remote" and "proxy" of the suites above, so fixed strings inside
// remote_server would be noticed.
TEST(RemoteServer, WritesTheGivenTagAndDetour) {
    auto got = remote_server("1.1.1.1", "t", "d");
    ASSERT_TRUE(got);
    EXPECT_EQ((*got)["tag"], "t");
    EXPECT_EQ((*got)["detour"], "d");
}

TEST(ResolverChoice, EachChoiceHasItsUrlAndCloudflareIsTheDefault) {
    EXPECT_EQ(url_of(model::DnsChoice::Cloudflare), "https://1.1.1.1/dns-query");
    EXPECT_EQ(url_of(model::DnsChoice::Google), "https://8.8.8.8/dns-query");
    EXPECT_EQ(url_of(model::DnsChoice::Quad9), "https://9.9.9.9/dns-query");
    EXPECT_EQ(RunOptions{}.dns_remote, url_of(model::DnsChoice::Cloudflare));
    // The built-in addresses go through the same parser as typed ones, so each must be accepted;
    // otherwise picking that resolver would make build_config fail.
    for (auto choice : {model::DnsChoice::Cloudflare, model::DnsChoice::Google, model::DnsChoice::Quad9})
        EXPECT_TRUE(remote_server(url_of(choice), "remote", "proxy")) << url_of(choice);
}

}  // namespace
}  // namespace kavrel::singbox::dns
