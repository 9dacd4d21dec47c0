// What a value in the place of a key that names no secret must be before a shown text shows it.
#include <gtest/gtest.h>

#include <string>

#include "kavrel/redact/line.hpp"
#include "kavrel/redact/vouch.hpp"

namespace kavrel::redact {
namespace {

TEST(Vouch, EachKindIsWhatItSays) {
    struct Row {
        Vouch kind;
        std::string value;
        bool vouched;
    };
    const Row rows[] = {
        {Vouch::Port, "99999", true},
        {Vouch::Port, "0", true},
        {Vouch::Port, "0000", true},
        {Vouch::Port, "123456", false},
        {Vouch::Port, "70000-80000", false},
        {Vouch::Port, "+443", false},
        {Vouch::Port, "S3cretPassw0rd", false},
        {Vouch::Port, "", false},
        {Vouch::PortList, "70000-80000", true},
        {Vouch::PortList, "443,8443-8500", true},
        {Vouch::PortList, "2080:3000", true},
        {Vouch::PortList, "443,", false},
        {Vouch::PortList, "4821a", false},
        {Vouch::Word, "snell", true},
        {Vouch::Word, "AES-256-CFB8", true},
        {Vouch::Word, "S3cretPassw0rd", false},
        {Vouch::Word, "99999", false},
        {Vouch::Address, "10.0.0.2/33", true},
        {Vouch::Address, "10.0.0.300", true},
        {Vouch::Address, "fd00::2/129", true},
        {Vouch::Address, "fe80::1%eth0", true},
        {Vouch::Address, "10.0.0", false},
        {Vouch::Address, "10.0.0.2/x", false},
        {Vouch::Address, "fd00::zz", false},
        {Vouch::Address, "Hunter2Secret", false},
        {Vouch::Address, "99999", false},
        {Vouch::Text, "99999", false},
    };
    for (const auto& r : rows) EXPECT_EQ(vouches(r.kind, r.value), r.vouched) << r.value;
    EXPECT_EQ(vouched_key("server_port"), Vouch::Port);
    EXPECT_EQ(vouched_key("Server-Ports"), Vouch::PortList);
    EXPECT_EQ(vouched_key("Address"), Vouch::Address);
    EXPECT_EQ(vouched_key("type"), Vouch::Word);
    EXPECT_EQ(vouched_key("password"), std::nullopt);
    EXPECT_EQ(vouched_key("server"), std::nullopt);
}

// A label is no kind a value can be vouched as: only the place of a proxy's name or tag shows one.
template <class V>
concept has_label_kind = requires { V::Label; };
static_assert(!has_label_kind<Vouch>);

TEST(Vouch, ALabelOnlyInItsKeysPlace) {
    EXPECT_EQ(label("name", "My home"), "My home");
    EXPECT_EQ(label("Tag", "S3cretPassw0rd"), "S3cretPassw0rd");
    for (auto key : {"password", "server", "type", "port", "username", "names", ""})
        EXPECT_EQ(label(key, "My home"), std::nullopt) << key;
    EXPECT_EQ(vouched_key("name"), std::nullopt);
    EXPECT_EQ(vouched_key("tag"), std::nullopt);
}

// A keyed line shows the value of such a key where it is what the key says, and masks it where it is not.
TEST(Vouch, KeyedLinesShowOnlyVouchedValues) {
    const std::pair<std::string, std::string> rows[] = {
        {"port: 99999", "port: 99999"},
        {"port: S3cretPassw0rd", "port: ***"},
        {"ports: 70000-80000", "ports: 70000-80000"},
        {"type: snell", "type: snell"},
        {"type: S3cretPassw0rd", "type: ***"},
        {"address: 10.0.0.2/33", "address: 10.0.0.2/33"},
        {"address: Hunter2Secret", "address: ***"},
        {"dns: 1.1.1.1", "dns: 1.1.1.1"},
        {"server_port: S3cretPassw0rd", "server_port: ***"},
        {"server_port: 99999", "server_port: 99999"},
        {"name: my-home", "name: my-home"},
        {"tag: my-home", "tag: my-home"},
        {"server: my-home", "server: ***"},
        {"username: my-home", "username: ***"},
    };
    for (const auto& [line, text] : rows) {
        ShownSpans keyed;
        keyed.keyed = true;
        EXPECT_EQ(show_line(line, keyed).text, text) << line;
    }
}

}  // namespace
}  // namespace kavrel::redact
