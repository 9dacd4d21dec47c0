// Where a share link's user information ends, as its readers and the masks of its secrets both take it.
#include "kavrel/url/link_authority.hpp"

#include <gtest/gtest.h>

#include <string>

namespace kavrel::url {
namespace {

TEST(LinkAuthority, TheAtBeforeTheHostEndsTheUserInformation) {
    struct Case {
        std::string rest;       // what follows "://"
        std::string user_info;  // "-" for none
        std::string host;       // from the host to its end
        bool host_and_port;
    };
    const Case cases[] = {
        {"alice:pw@h.example:443/p?q#n", "alice:pw", "h.example:443", true},
        {"h.example:443", "-", "h.example:443", true},
        {"h.example:443/a@b.example:1", "-", "h.example:443", true},
        {"@h.example:1#n", "", "h.example:1", true},
        // A password holding "/", "?", "#" or "@" unencoded: the last "@" before a host and a port.
        {"alice:Zx9Secret#k2@h.example:0", "alice:Zx9Secret#k2", "h.example:0", true},
        {"aes-256-gcm:KeyLongPart/Part+Rest==@h.example:99999",
         "aes-256-gcm:KeyLongPart/Part+Rest==", "h.example:99999", true},
        {"p@ss/w@rd@1.2.3.4:443?sni=x", "p@ss/w@rd", "1.2.3.4:443", true},
        {"pw?x@[2001:db8::1]:443/p", "pw?x", "[2001:db8::1]:443", true},
        {"pw/x@h.example:443,8443-8500?obfs=x", "pw/x", "h.example:443,8443-8500", true},
        // What reads as a host and a port before the first "/", "?" or "#" is the host, whatever follows.
        {"h.example:99999/?x=a@b.example", "-", "h.example:99999", true},
        {"h.example:99999/?x=a@b.example:1", "-", "h.example:99999", true},
        {"pw@h.example:99999#me@home.example:80", "pw", "h.example:99999", true},
        // A port with a letter before a later "@" may be a password's head.
        {"aes-256-gcm:91999e#x#@h.example:99999", "aes-256-gcm:91999e#x#", "h.example:99999", true},
        {"h.example:80a/p", "-", "h.example:80a", true},
        {"alice:99999#x@h.example:0", "alice:99999#x", "h.example:0", true},
        {"aes-256-gcm:9-99-9#x@h.example:99999", "aes-256-gcm:9-99-9#x", "h.example:99999", true},
        {"h.example:443/?x=a@b.example:1", "-", "h.example:443", true},
        {"alice:12345#x@h.example:0", "-", "alice:12345", true},
        // Nothing reads as a host and a port: the standard's reading.
        {"h.example/a@b.example/c", "-", "h.example", false},
        {"alice:Zx9Secret#k2@h.example:80a", "alice:Zx9Secret#k2", "h.example:80a", true},
        {"alice:Zx9Secret#k2@h.example:80ab", "-", "alice:Zx9Secret", false},
        {"alice:hunter2@bad*host:1", "alice:hunter2", "bad*host:1", false},
        {"eyJhZGQiOiJ2LmV4YW1wbGUifQ==#n", "-", "eyJhZGQiOiJ2LmV4YW1wbGUifQ==", false},
        {"", "-", "", false},
        {"@", "", "", false},
    };
    for (const auto& c : cases) {
        auto a = link_authority(c.rest);
        std::string user = a.user_end == LinkAuthority::npos ? "-" : c.rest.substr(0, a.user_end);
        EXPECT_EQ(user, c.user_info) << c.rest;
        EXPECT_EQ(c.rest.substr(a.host_begin, a.host_end - a.host_begin), c.host) << c.rest;
        EXPECT_EQ(a.host_and_port, c.host_and_port) << c.rest;
    }
}

TEST(LinkAuthority, AHostAndAPortByTheirLetters) {
    const std::pair<std::string, bool> cases[] = {
        {"h.example:443", true},
        {"1.2.3.4:99999", true},
        {"proxyhost:0", true},
        {" h.example : 443 ", true},
        {"[::1]:80", true},
        {"[fe80::1%eth0]:1", true},
        {"bücher.example:1", true},
        {"h:443,8443-8500", true},
        {"h.example:80a", true},
        {"h.example:+443", true},
        {"h.example", false},
        {"h.example:", false},
        {"h.example:80ab", false},
        {"h.example:123456", false},
        {"alice:Zx9Secret", false},
        {"a:b:1", false},
        {"bad*host:1", false},
        {"[::1]", false},
        {":1", false},
        {"h.example:-1", false},
        {"a b:1", false},
        {"h:443,", false},
        {"h\u00a0x:443", false},
        {"h:\u00a0443", true},
    };
    for (const auto& [text, want] : cases) EXPECT_EQ(reads_as_host_port(text), want) << text;
}

}  // namespace
}  // namespace kavrel::url
