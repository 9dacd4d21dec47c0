// Ordinary mistakes a user makes in what they paste, and the reason each refusal gives: what was wrong,
// named where nothing of it is secret.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kavrel/import/import.hpp"

namespace kavrel::import {
namespace {

constexpr const char* kUuid = "0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0";
constexpr const char* kPriv = "yAnz5TF+lXXJte14tji3zlMNq+hd2rYUIgJBgB3fBmk=";
constexpr const char* kPub = "xTIBA5rboUvnH4htodjb6e697QjLERt1NAB4mZqp8Dg=";
constexpr const char* kCommas =
    "dấu phẩy không phải dấu phân cách (dùng \":\", \";\", \"|\" hoặc khoảng trắng)";

std::string wg(std::string_view interface_lines, std::string_view peer_lines) {
    return "[Interface]\nPrivateKey = " + std::string(kPriv) + "\n" + std::string(interface_lines) +
           "[Peer]\nPublicKey = " + std::string(kPub) + "\n" + std::string(peer_lines);
}

std::string yaml(std::string_view entry) {
    return "proxies:\n  - name: s5tls\n" + std::string(entry);
}

TEST(OrdinaryMistakes, EachSaysWhatIsWrong) {
    struct Row {
        std::string text;
        std::vector<std::string> reasons;
        std::string shown;  // the first refusal's text, when not empty
    };
    const std::string vless = std::string("vless://") + kUuid + "@h.example:443";
    const Row rows[] = {
        // Plain lines.
        {"h.example:99999", {"cổng không hợp lệ: 99999"}, "h.example:99999"},
        {"h.example:0", {"cổng không hợp lệ: 0"}, "h.example:0"},
        {"h.example", {"thiếu cổng"}, "***"},
        {"h.example:1080:alice", {"thiếu mật khẩu"}, "h.example:1080:***"},
        {"alice:hunter2@h.example", {"thiếu cổng"}, ""},
        {"[2001:db8::1]", {"thiếu cổng"}, ""},
        // Words after a link are a note, never its credentials or its port.
        {"socks5://h.example:1080 my home proxy", {"có khoảng trắng trong dòng"}, "socks5://***"},
        {"trojan://hunter2@h.example:443 my note", {"có khoảng trắng trong dòng"}, "trojan://***"},
        // A word in brackets is no address, and nothing of it is shown.
        {"[h.example]:1080", {"máy chủ không hợp lệ: ***"}, "***:1080"},
        // Fields joined by commas, one more than a line holds: the commas are what is wrong.
        {"h.example,1080,alice,hunter2,extra", {kCommas}, ""},
        // A JSON text that is no configuration, with a blank in it, is no address line.
        {R"([{"type":"http","server":"h.example","server_port":80}, 5])", {"có khoảng trắng trong dòng"}, ""},
        {"h.example;99999;alice;hunter2", {"cổng không hợp lệ: 99999"}, "h.example;99999;***;***"},
        {"h.example 1080 alice", {"thiếu mật khẩu"}, ""},
        {"h.example,1080,alice,hunter2",
         {"dấu phẩy không phải dấu phân cách (dùng \":\", \";\", \"|\" hoặc khoảng trắng)"},
         "***"},
        {"h.example,99999,alice,hunter2", {"cổng không hợp lệ: 99999"}, "h.example,99999,***,***"},
        {"h.example|70000", {"cổng không hợp lệ: 70000"}, "h.example|70000"},
        // Links.
        {"socks5://h.example", {"thiếu cổng"}, "socks5://***"},
        {"socks5://alice:hunter2@h.example:99999",
         {"cổng không hợp lệ: 99999"},
         "socks5://***@h.example:99999"},
        {"ftp://h.example:21", {"chưa hỗ trợ: ftp"}, "ftp://h.example:21"},
        {"ss://rc4:hunter2@h.example:8388", {"phương thức Shadowsocks không hỗ trợ: rc4"}, ""},
        {"ss://chacha20:hunter2@h.example:8388", {"phương thức Shadowsocks không hỗ trợ: chacha20"}, ""},
        {"ss://bf-cfb:hunter2@h.example:8388", {"phương thức Shadowsocks không hỗ trợ: bf-cfb"}, ""},
        {"ss://camellia-128-cfb:hunter2@h.example:8388",
         {"phương thức Shadowsocks không hỗ trợ: camellia-128-cfb"},
         ""},
        {"ss://salsa20:hunter2@h.example:8388", {"phương thức Shadowsocks không hỗ trợ: salsa20"}, ""},
        {"vless://not-a-uuid@h.example:443", {"UUID không hợp lệ"}, "vless://***@h.example:443"},
        {vless + "?type=kcp", {"chưa hỗ trợ: transport kcp"}, ""},
        {"trojan://hunter2@h.example:443?security=none", {"chưa hỗ trợ: trojan không TLS"}, ""},
        {"hysteria2://hunter2@h.example:443?obfs=salamander", {"thiếu obfs-password"}, ""},
        // YAML and JSON: the values of keys that name no secret are quoted.
        {yaml("    type: socks5\n    server: h.example\n    port: 70000\n"),
         {"cổng không hợp lệ: 70000"},
         "- name: s5tls"},
        {yaml("    type: snell\n    server: h.example\n    port: 1\n"),
         {"chưa hỗ trợ: snell"},
         "- name: s5tls"},
        {yaml("    type: socks5\n    port: 1080\n"), {"thiếu server"}, "- name: s5tls"},
        {yaml("    type: socks5\n    server: h.example\n    ports: 99999\n"),
         {"cổng không hợp lệ: 99999"},
         ""},
        {R"({"type":"socks","server":"h.example","server_port":0})", {"cổng không hợp lệ: 0"}, "***"},
        {R"({"type":"shadowsocks","server":"h.example","server_port":1,"method":"rc4","password":"x"})",
         {"phương thức Shadowsocks không hỗ trợ: rc4"},
         ""},
        // Entries of a one-line list, told apart by their place in it.
        {R"([{"type":"socks","server":"h.example","server_port":0},)"
         R"({"type":"socks","server":"h.example","server_port":70000}])",
         {"mục 1: cổng không hợp lệ: 0", "mục 2: cổng không hợp lệ: 70000"},
         ""},
        {"proxies: [{type: socks5, server: h.example, port: 0}, {type: wg, server: h.example, port: 1}]\n",
         {"mục 1: cổng không hợp lệ: 0", "mục 2: chưa hỗ trợ: wg"},
         ""},
        // WireGuard files.
        {wg("Address = 10.0.0.2/33\n", "Endpoint = h.example:51820\n"),
         {"địa chỉ không hợp lệ: 10.0.0.2/33"},
         "[Interface]"},
        {wg("Address = 10.0.0.2/32\nMTU = 500\n", "Endpoint = h.example:51820\n"), {"MTU không hợp lệ"}, ""},
        {wg("Address = 10.0.0.2/32\n", ""), {"thiếu Endpoint"}, ""},
        {wg("Address = 10.0.0.2/32\n", "Endpoint = h.example:99999\n"), {"cổng không hợp lệ: ***"}, ""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.text);
        auto outcome = import_text(row.text, PlainKind::Socks5);
        EXPECT_TRUE(outcome.proxies.empty());
        std::vector<std::string> reasons;
        for (const auto& f : outcome.failures) reasons.push_back(f.reason);
        EXPECT_EQ(reasons, row.reasons);
        if (!row.shown.empty() && !outcome.failures.empty()) {
            EXPECT_EQ(outcome.failures[0].text, row.shown);
        }
        for (const auto& f : outcome.failures) {
            EXPECT_EQ(f.text.find("hunter2"), std::string::npos) << f.text;
            EXPECT_EQ(f.reason.find("hunter2"), std::string::npos) << f.reason;
        }
    }
}

}  // namespace
}  // namespace kavrel::import
