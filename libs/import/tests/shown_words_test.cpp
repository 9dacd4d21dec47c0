// What a refusal's reason shows: the words the readers know (a type, supported or not), an address with only
// its faulty part masked, a JSON number; and what it hides still: a secret, in its place or out of it.
#include <gtest/gtest.h>

#include "kavrel/text/base64.hpp"
#include "summary.hpp"

namespace kavrel::import {
namespace {

using test::import_summary;
using V = std::vector<std::string>;

constexpr const char* kUuid = "0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0";
constexpr const char* kPriv = "yAnz5TF+lXXJte14tji3zlMNq+hd2rYUIgJBgB3fBmk=";
constexpr const char* kPub = "xTIBA5rboUvnH4htodjb6e697QjLERt1NAB4mZqp8Dg=";

std::string yaml(const std::string& fields) {
    return "proxies:\n  - {server: s.example, port: 443, " + fields + "}\n";
}
std::string outbound(const std::string& type) {
    return R"({"outbounds":[{"type":")" + type + R"(","tag":"t","server":"1.2.3.4","server_port":22}]})";
}
std::string wireguard(const std::string& address) {
    return "[Interface]\nPrivateKey = " + std::string(kPriv) + "\nAddress = " + address +
           "\n[Peer]\nPublicKey = " + kPub + "\nEndpoint = 192.0.2.1:51820\n";
}
std::string vmess(const std::string& json) {
    return "vmess://" + text::encode_base64(json);
}

struct Row {
    std::string text;
    std::string reason;  // the one failure's reason
};

TEST(ShownWords, TheReasonShowsWhatNoSecretCanBeAndHidesTheRest) {
    const Row rows[] = {
        // Types the readers know of, supported or not, are the detail of the refusal.
        {yaml("type: ssh, username: u, password: S3cretPass99"), "chưa hỗ trợ: ssh"},
        {yaml("type: shadowtls"), "chưa hỗ trợ: shadowtls"},
        {yaml("type: mieru"), "chưa hỗ trợ: mieru"},
        {outbound("ssh"), "chưa hỗ trợ: ssh"},
        {outbound("shadowtls"), "chưa hỗ trợ: shadowtls"},
        {outbound("tor"), "chưa hỗ trợ: tor"},
        {yaml("type: S3cretPass99"), "chưa hỗ trợ: ***"},
        {outbound("S3cretPass99"), "chưa hỗ trợ: ***"},
        // An address: only what is wrong in it is masked.
        {wireguard("10.0.0.2/"), "địa chỉ không hợp lệ: 10.0.0.2/"},
        {wireguard("10.0.0.2/33"), "địa chỉ không hợp lệ: 10.0.0.2/33"},
        {wireguard("10.0.0.2/S3cretPass99"), "địa chỉ không hợp lệ: 10.0.0.2/***"},
        {wireguard("S3cretPass99/24"), "địa chỉ không hợp lệ: ***/24"},
        {wireguard("S3cretPass99"), "địa chỉ không hợp lệ: ***"},
        // A JSON number spells no password; a text in a port's place may.
        {vmess(R"({"add":"h.example","port":443.0,"id":")" + std::string(kUuid) + R"("})"),
         "cổng không hợp lệ: 443.0"},
        {vmess(R"({"add":"h.example","port":-1,"id":")" + std::string(kUuid) + R"("})"),
         "cổng không hợp lệ: -1"},
        {vmess(R"({"add":"h.example","port":99999999999,"id":")" + std::string(kUuid) + R"("})"),
         "cổng không hợp lệ: 99999999999"},
        {vmess(R"({"add":"h.example","port":"S3cretPass99","id":")" + std::string(kUuid) + R"("})"),
         "cổng không hợp lệ: ***"},
        // A VMess link's body is Base64: raw JSON, blanks and all, is not.
        {R"(vmess://{"add": "h.example", "port": 443, "id": "S3cretPass99"})", "base64 không hợp lệ"},
        {R"(vmess://{"add":"h.example","port":443})", "base64 không hợp lệ"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.text);
        auto outcome = import_text(row.text, PlainKind::Http);
        ASSERT_EQ(outcome.failures.size(), 1u) << ::testing::PrintToString(test::summary(outcome));
        EXPECT_EQ(outcome.failures[0].reason, row.reason);
        EXPECT_FALSE(outcome.failures[0].text.contains("S3cretPass99")) << outcome.failures[0].text;
    }
}

// A secret given as a mapping or a list is refused at its line, with the key's reason, in every kind.
TEST(ShownWords, ASecretOfTheWrongShapeIsRefusedNotDropped) {
    const Row rows[] = {
        {yaml("type: socks5, username: u, password: {name: x}"), "giá trị `password` không hợp lệ"},
        {yaml("type: http, username: [u], password: p"), "giá trị `username` không hợp lệ"},
        {yaml("type: trojan, password: [S3cretPass99]"), "giá trị `password` không hợp lệ"},
        {yaml("type: hysteria2, password: {a: S3cretPass99}"), "giá trị `password` không hợp lệ"},
        {yaml("type: ss, cipher: aes-256-gcm, password: [S3cretPass99]"), "giá trị `password` không hợp lệ"},
        {R"({"outbounds":[{"type":"socks","server":"1.2.3.4","server_port":1,"password":{"a":1}}]})",
         "giá trị `password` không hợp lệ"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.text);
        auto outcome = import_text(row.text, PlainKind::Http);
        EXPECT_TRUE(outcome.proxies.empty());
        ASSERT_EQ(outcome.failures.size(), 1u);
        EXPECT_EQ(outcome.failures[0].reason, row.reason);
    }
    // The same entries with a text in the key's place are read.
    EXPECT_EQ(import_text(yaml("type: socks5, username: u, password: x"), PlainKind::Http).proxies.size(),
              1u);
    EXPECT_EQ(import_text(yaml("type: trojan, password: x"), PlainKind::Http).proxies.size(), 1u);
}

// A label before a swapped line changes nothing of what it hides: the password stands where a port would,
// and is masked as it is without the label; without a label the line is read.
TEST(ShownWords, ASwappedLineWithALabelMasksItsPassword) {
    for (std::string line : {"US-1 h.example:8080@alice:0000", "US-1 h.example:8080@alice:S3cretPass99"}) {
        SCOPED_TRACE(line);
        auto outcome = import_text(line, PlainKind::Http);
        ASSERT_EQ(outcome.failures.size(), 1u);
        EXPECT_EQ(outcome.failures[0].text, "***@***:***");
        EXPECT_EQ(outcome.failures[0].reason, "cổng không hợp lệ: ***");
    }
    for (std::string line : {"h.example:8080@alice:0000", "h.example:8080@alice:S3cretPass99"}) {
        auto outcome = import_text(line, PlainKind::Http);
        ASSERT_EQ(outcome.proxies.size(), 1u) << line;
        EXPECT_EQ(outcome.proxies[0].server, "h.example");
        EXPECT_EQ(outcome.proxies[0].port, 8080);
    }
}

}  // namespace
}  // namespace kavrel::import
