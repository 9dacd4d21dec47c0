/*
 * Checks that proxy settings written as sing-box JSON, YAML lists, WireGuard blocks, plain links
 * or base64 text import to an exact result. Inputs mostly go through import_summary, which
 * flattens the outcome to strings: accepted proxies as compact JSON, then refused entries as line
 * number, masked source text and reason, then a duplicate count if there is one. Small inputs are
 * rows of the parameterised suite Forms, with builder functions wrapping the fields under test in
 * a fixed frame. Separate tests cover the fixture files, line tracking, reserved bytes and direct
 * calls of import_text.
 */
#include <gtest/gtest.h>

#include "kavrel/import/text.hpp"
#include "kavrel/import/wireguard.hpp"
#include "kavrel/text/base64.hpp"
#include "summary.hpp"

namespace kavrel::import {
namespace {

using test::fixture;
using test::import_summary;
using V = std::vector<std::string>;

// Expected strings below spell this value out instead of using the constant, so changing it means
// changing them too. As it is a const char*, joining it to a literal needs a std::string on one
// side, hence the std::string(kUuid) wrappers.
constexpr const char* kUuid = "0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0";
// 44 base64 characters with one "=" make 32 bytes, the key length the WireGuard checks demand. It
// contains "+", which lets a case below swap in "-" and show that the URL-safe alphabet is
// refused.
constexpr const char* kPriv = "yAnz5TF+lXXJte14tji3zlMNq+hd2rYUIgJBgB3fBmk=";
constexpr const char* kPub = "xTIBA5rboUvnH4htodjb6e697QjLERt1NAB4mZqp8Dg=";

// Shared by the JSON, YAML, plain-link and base64 cases, so those input forms must all agree on
// one result. The name is the default made from type, server and port, used when the input gives
// none.
const std::string kSocks =
    R"({"name":"socks5 1.2.3.4:1080","server":"1.2.3.4","port":1080,"protocol":{"type":"socks5"}})";

// Unset options leave no key in the JSON, so a default that starts to be written out breaks these
// strings. The reasons are Vietnamese: "thiếu" means missing, "không hợp lệ" invalid, "chưa hỗ
// trợ" not supported, and "mục 6" item 6. The line numbers belong to the layout of the fixture, so
// inserting a line there shifts them.
TEST(SingBoxJson, ConfigurationFixture) {
    EXPECT_EQ(
        import_summary(fixture("singbox.json")),
        (V{R"({"name":"Tokyo","server":"v.example","port":443,"protocol":{"type":"vmess","uuid":"0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0","alter_id":4,"security":"aes-128-gcm","transport":{"type":"ws","path":"/ws","host":"cdn.example"},"tls":{"server_name":"v.example","alpn":["h2","http/1.1"],"fingerprint":"chrome"}}})",
           R"({"name":"reality","server":"r.example","port":2000,"protocol":{"type":"vless","uuid":"0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0","flow":"xtls-rprx-vision","tls":{"reality":{"public_key":"jNXHt1yRo0vDuchQlIP6Z0ZvjT3KtzVI-T4E7RoLJS0","short_id":"ab"}}}})",
           R"({"name":"wg","server":"192.0.2.1","port":51820,"protocol":{"type":"wire_guard","private_key":"yAnz5TF+lXXJte14tji3zlMNq+hd2rYUIgJBgB3fBmk=","peer_public_key":"xTIBA5rboUvnH4htodjb6e697QjLERt1NAB4mZqp8Dg=","local_address":["10.0.0.2/32","fd00::2/128"],"mtu":1280,"reserved":[1,2,3]}})",
           "L19 *** => chưa hỗ trợ: trojan không TLS", "L1 *** => mục 6: chưa hỗ trợ: socks4"}));
}

// The argument starts with the value of "type", quotes included, and further members may follow
// it. Passing "socks","version":"5" gives
// {"type":"socks","version":"5","server":"s.example","server_port":443}. The result is a bare
// object with no "outbounds" around it, so these cases also show that a lone entry is accepted.
std::string outbound(const std::string& members) {
    return R"({"type":)" + members + R"(,"server":"s.example","server_port":443})";
}

// One row of the table: an input and the full summary it must give. An empty list means that the
// input yields no proxy, no failure and no duplicate count.
struct Case {
    std::string text;
    // Order matters: proxies in input order, then failures, then "duplicates N".
    V expected;
};
// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of Case.
// Without it a failing row would be shown as raw bytes of the struct instead of the input text.
void PrintTo(const Case& c, std::ostream* os) {
    *os << c.text;
}

// Several instantiations feed this one suite, and their prefixes must differ. A row is named by
// its position, as in SingBoxEntries/Forms.ImportToExactOutcome/0, so inserting a row renumbers
// those after it.
class Forms : public testing::TestWithParam<Case> {};
TEST_P(Forms, ImportToExactOutcome) {
    // Comparing whole vectors means that an unexpected extra failure or duplicate line fails the
    // row just as a wrong proxy does.
    EXPECT_EQ(import_summary(GetParam().text), GetParam().expected);
}

// Loose values are normalised: "down_mbps":"20" becomes 20, "up_mbps":0 is dropped,
// "enabled":"true" and "insecure":1 count as true, while the password " p " keeps its spaces. An
// alter_id of 4294967296 is 2^32, one past 32 bits, and gets its own reason, unlike "x". The snell
// row shows that a missing server is reported before an unsupported type. "direct" entries vanish
// without a failure, and the entry tagged "again" is a duplicate because names don't count. "[]"
// and "[1, 2]" hold no objects and end up read as plain lines.
INSTANTIATE_TEST_SUITE_P(
    SingBoxEntries, Forms,
    testing::Values(
        Case{
            outbound(R"("trojan","password":"p","tls":{"enabled":true})"),
            {R"({"name":"trojan s.example:443","server":"s.example","port":443,"protocol":{"type":"trojan","password":"p"}})"}},
        Case{
            outbound(R"("socks","version":"5","username":"u")"),
            {R"({"name":"socks5 s.example:443","server":"s.example","port":443,"protocol":{"type":"socks5","username":"u"}})"}},
        Case{
            outbound(
                R"("hysteria2","password":"p","up_mbps":0,"down_mbps":"20","obfs":{"type":"salamander","password":"o"})"),
            {R"({"name":"hysteria2 s.example:443","server":"s.example","port":443,"protocol":{"type":"hysteria2","password":"p","obfs":"salamander","obfs_password":"o","down_mbps":20,"tls":{}}})"}},
        Case{
            outbound(R"("tuic","uuid":")" + std::string(kUuid) +
                     R"(","password":"p","congestion_control":"bbr")"),
            {R"({"name":"tuic s.example:443","server":"s.example","port":443,"protocol":{"type":"tuic","uuid":"0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0","password":"p","congestion_control":"bbr","tls":{}}})"}},
        Case{
            outbound(
                R"("shadowsocks","method":"2022-blake3-aes-128-gcm","password":"bEgQd2KyVofhl0bponTcXg==","plugin":"obfs","plugin_opts":"obfs=tls")"),
            {R"({"name":"shadowsocks s.example:443","server":"s.example","port":443,"protocol":{"type":"shadowsocks","method":"2022-blake3-aes-128-gcm","password":"bEgQd2KyVofhl0bponTcXg==","plugin":"obfs-local","plugin_opts":"obfs=tls"}})"}},
        Case{
            outbound(
                R"("http","username":"u","password":" p ","tls":{"enabled":"true","insecure":1,"server_name":"n"})"),
            {R"({"name":"https s.example:443","server":"s.example","port":443,"protocol":{"type":"http","username":"u","password":" p ","tls":{"server_name":"n","insecure":true}}})"}},
        Case{
            outbound(R"("vless","uuid":")" + std::string(kUuid) +
                     R"(","transport":{"type":"http","host":["a","b"],"path":"/p"})"),
            {R"({"name":"vless s.example:443","server":"s.example","port":443,"protocol":{"type":"vless","uuid":"0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0","transport":{"type":"http","path":"/p","host":["a","b"]}}})"}},
        Case{
            outbound(R"("vless","uuid":")" + std::string(kUuid) +
                     R"(","transport":{"type":"httpupgrade","headers":{"host":"h"}})"),
            {R"({"name":"vless s.example:443","server":"s.example","port":443,"protocol":{"type":"vless","uuid":"0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0","transport":{"type":"http_upgrade","host":"h"}}})"}},
        Case{outbound(R"("vmess","uuid":")" + std::string(kUuid) + R"(","alter_id":4294967296)"),
             {"L1 *** => alter_id quá lớn"}},
        Case{outbound(R"("vmess","uuid":")" + std::string(kUuid) + R"(","alter_id":"x")"),
             {"L1 *** => giá trị `alter_id` không hợp lệ"}},
        Case{outbound(R"("vless","uuid":")" + std::string(kUuid) +
                      R"(","tls":{"enabled":true,"reality":{"enabled":true}})"),
             {"L1 *** => thiếu reality.public_key"}},
        Case{R"({"type":"snell","tag":"x"})", {"L1 *** => thiếu server"}},
        Case{R"({"type":"socks","server":"s","server_ports":[]})", {"L1 *** => thiếu cổng"}},
        Case{R"({"type":"socks","server":"s","server_port":"0"})", {"L1 *** => cổng không hợp lệ: 0"}},
        Case{
            R"([{"type":"socks","server":"1.2.3.4","server_port":1080},{"type":"direct"},{"type":"socks","tag":"again","server":"1.2.3.4","server_port":1080}])",
            {kSocks, "duplicates 1"}},
        Case{R"({"endpoints":[{"type":"wireguard","private_key":"k","address":"10.0.0.2"}]})",
             {"L1 *** => thiếu peers"}},
        Case{
            std::string(
                R"({"outbounds":[{"type":"wireguard","server":"1.2.3.4","server_port":51820,"private_key":")") +
                kPriv + R"(","peer_public_key":")" + kPub +
                R"(","local_address":["10.0.0.2/32"],"mtu":500}]})",
            {"L1 *** => MTU không hợp lệ"}},
        Case{R"({"outbounds":[],"endpoints":5})", {}}, Case{R"({"outbounds":7})", {}},
        Case{R"({"inbounds":[]})", {"L1 *** => JSON không phải cấu hình sing-box"}},
        Case{"{\n\"outbounds\": [\n  {\"type\": }\n]}", {"L3 *** => JSON không hợp lệ"}},
        Case{"[]", {"L1 [] => thiếu cổng"}}, Case{"[1, 2]", {"L1 [***] => có khoảng trắng trong dòng"}}));

TEST(SingBoxJson, FailureLinesFollowTheTags) {
    std::string text =
        "{\"outbounds\": [\n"
        "  {\"type\": \"socks\", \"tag\": \"a\", \"server\": \"1.2.3.4\", \"server_port\": 1080},\n"
        "  {\"type\": \"socks\",\n"
        "   \"tag\": \"b\",\n"
        "   \"server_port\": 1080},\n"
        "  {\"type\": \"socks\", \"server_port\": 1}\n"
        "]}";
    EXPECT_EQ(import_summary(text),
              (V{R"({"name":"a","server":"1.2.3.4","port":1080,"protocol":{"type":"socks5"}})",
                 "L4 *** => thiếu server", "L1 *** => thiếu server"}));
}

TEST(SingBoxJson, TagSearchOnlyMovesForward) {
    std::string text =
        "{\"outbounds\": [\n"
        "  {\"type\": \"socks\", \"tag\": \"x\", \"server_port\": 1},\n"
        "  {\"type\": \"socks\", \"tag\": \"x\", \"server_port\": 1},\n"
        "  {\"type\": \"socks\", \"tag\": \" y \", \"server_port\": 1},\n"
        "  {\"type\": \"socks\", \"tag\": \"z\", \"server\": \"bad y\", \"server_port\": 1, \"note\": "
        "\"y\"},\n"
        "  {\"type\": \"socks\", \"tag\": \"z\", \"server_port\": 1}\n"
        "]}";
    EXPECT_EQ(import_summary(text),
              (V{"L2 *** => thiếu server", "L3 *** => thiếu server", "L5 *** => thiếu server",
                 "L6 *** => máy chủ không hợp lệ: ***", "L1 *** => thiếu server"}));
}

// Scalars that YAML could read as other types must keep their spelling: the passwords 0123 and 1e3
// stay text, and so does the obfs password yes. The expected L29 and L32 depend on the line layout
// of the fixture.
TEST(YamlLists, ProvidersFixture) {
    EXPECT_EQ(
        import_summary(fixture("proxies.yaml")),
        (V{R"({"name":"ss numeric password","server":"1.2.3.4","port":8388,"protocol":{"type":"shadowsocks","method":"aes-256-gcm","password":"0123"}})",
           R"({"name":"vmess-ws","server":"v.example","port":443,"protocol":{"type":"vmess","uuid":"0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0","alter_id":64,"security":"auto","transport":{"type":"http_upgrade","path":"/ws","host":"cdn.example"},"tls":{"server_name":"v.example","alpn":["h2","http/1.1"]}}})",
           R"({"name":"hy2","server":"h.example","port":443,"protocol":{"type":"hysteria2","password":"1e3","obfs":"salamander","obfs_password":"yes","up_mbps":100,"down_mbps":1000,"tls":{}}})",
           "L29 *** => thiếu password", "L32 - name: snell => chưa hỗ trợ: snell"}));
}

// The fields land inside a flow mapping, so a value holding a comma or brace has to be quoted by
// the caller. Server and port are always present; cases about a missing or bad port write their
// YAML in full instead.
std::string yaml_item(const std::string& fields) {
    return "proxies:\n  - {server: s.example, port: 443, " + fields + "}\n";
}
// A refused item of yaml_item: a flow mapping, so all of it is masked.
std::string yaml_fail(const std::string& reason) {
    return "L2 *** => " + reason;
}

// Text fields keep 007 and 0x1F as written, while tls takes yes as true and 0 as false. Only the
// options of the chosen network count: with h2, ws-opts is ignored. A tuic token is refused alone
// but tolerated beside a uuid. Plugin options join with ";", and a true value leaves just its key:
// tls: true becomes "tls". When items share one line the reason names the item, as in "mục 3". An
// empty or null list gives nothing, a scalar is a failure, and an indented "proxies:" isn't taken
// for a YAML list at all.
INSTANTIATE_TEST_SUITE_P(
    YamlEntries, Forms,
    testing::Values(
        Case{
            yaml_item("type: socks5, username: 007, password: 0x1F"),
            {R"({"name":"socks5 s.example:443","server":"s.example","port":443,"protocol":{"type":"socks5","username":"007","password":"0x1F"}})"}},
        Case{yaml_item("type: socks5, tls: yes"), {yaml_fail("chưa hỗ trợ: socks5 qua TLS")}},
        Case{
            yaml_item("type: socks5, tls: 0"),
            {R"({"name":"socks5 s.example:443","server":"s.example","port":443,"protocol":{"type":"socks5"}})"}},
        Case{
            yaml_item("type: http, tls: true"),
            {R"({"name":"https s.example:443","server":"s.example","port":443,"protocol":{"type":"http","tls":{}}})"}},
        Case{
            yaml_item("type: vless, uuid: " + std::string(kUuid) +
                      ", encryption: NONE, client-fingerprint: NoNe, tls: true, reality-opts: {public-key: "
                      "jNXHt1yRo0vDuchQlIP6Z0ZvjT3KtzVI-T4E7RoLJS0}"),
            {R"({"name":"vless s.example:443","server":"s.example","port":443,"protocol":{"type":"vless","uuid":"0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0","tls":{"reality":{"public_key":"jNXHt1yRo0vDuchQlIP6Z0ZvjT3KtzVI-T4E7RoLJS0"}}}})"}},
        Case{yaml_item("type: vless, uuid: x, encryption: aes-128-gcm"),
             {yaml_fail("chưa hỗ trợ: VLESS encryption")}},
        Case{yaml_item("type: vless, uuid: x, reality-opts: {}, tls: false"),
             {yaml_fail("UUID không hợp lệ")}},
        Case{yaml_item("type: http, reality-opts: {}"), {yaml_fail("thiếu reality-opts.public-key")}},
        Case{yaml_item("type: vmess, uuid: " + std::string(kUuid) + ", alterId: -1"),
             {yaml_fail("giá trị `alterId` không hợp lệ")}},
        Case{yaml_item("type: vmess, uuid: " + std::string(kUuid) + ", alterId: 4294967296"),
             {yaml_fail("alterId quá lớn")}},
        Case{yaml_item("type: vmess, uuid: " + std::string(kUuid) + ", network: http"),
             {yaml_fail("chưa hỗ trợ: tcp + header http")}},
        Case{
            yaml_item("type: vmess, uuid: " + std::string(kUuid) +
                      ", network: h2, h2-opts: {host: [a, b]}, ws-opts: {path: /x}"),
            {R"({"name":"vmess s.example:443","server":"s.example","port":443,"protocol":{"type":"vmess","uuid":"0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0","alter_id":0,"security":"auto","transport":{"type":"http","host":["a","b"]}}})"}},
        Case{
            yaml_item("type: trojan, password: p, sni: x, network: grpc, grpc-opts: {grpc-service-name: g}"),
            {R"({"name":"trojan s.example:443","server":"s.example","port":443,"protocol":{"type":"trojan","password":"p","transport":{"type":"grpc","service_name":"g"},"tls":{"server_name":"x"}}})"}},
        Case{yaml_item("type: tuic, token: t"), {yaml_fail("chưa hỗ trợ: TUIC v4 (token)")}},
        Case{
            yaml_item("type: tuic, token: t, uuid: " + std::string(kUuid) +
                      ", password: p, congestion-controller: cubic"),
            {R"({"name":"tuic s.example:443","server":"s.example","port":443,"protocol":{"type":"tuic","uuid":"0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0","password":"p","congestion_control":"cubic","tls":{}}})"}},
        Case{
            yaml_item("type: ss, cipher: none, plugin: v2ray-plugin, plugin-opts: {mode: websocket, tls: "
                      "true, host: h, path: /p, mux: 1}"),
            {R"({"name":"shadowsocks s.example:443","server":"s.example","port":443,"protocol":{"type":"shadowsocks","method":"none","password":"","plugin":"v2ray-plugin","plugin_opts":"mode=websocket;tls;host=h;path=/p;mux=1"}})"}},
        Case{
            yaml_item("type: ss, cipher: none, plugin-opts: {mode: x}"),
            {R"({"name":"shadowsocks s.example:443","server":"s.example","port":443,"protocol":{"type":"shadowsocks","method":"none","password":""}})"}},
        Case{yaml_item("type: ss, password: p"), {yaml_fail("thiếu cipher")}},
        Case{"proxies:\n  - {type: socks5, server: s.example, ports: x}\n",
             {"L2 *** => cổng không hợp lệ: ***"}},
        Case{"proxies:\n  - {type: socks5, server: s.example}\n", {"L2 *** => thiếu cổng"}},
        Case{"proxies:\n  - {type: socks5, server: s.example, port: 70000}\n",
             {"L2 *** => cổng không hợp lệ: 70000"}},
        Case{"proxies:\n  - {type: socks5, server: s.example, port: true}\n",
             {"L2 *** => cổng không hợp lệ: ?"}},
        Case{"proxies:\n  - {type: Shadowsocks, server: s.example, port: 1}\n  - {type: socks}\n  - 5\n  - "
             "{name: x}\n",
             {"L2 *** => chưa hỗ trợ: shadowsocks", "L3 *** => thiếu server",
              "L4 - *** => mục proxy không phải object", "L5 *** => thiếu type"}},
        Case{"proxies: [{type: socks5, server: 1.2.3.4, port: 1080}, {type: socks5, server: 1.2.3.4, port: "
             "1080, name: again}, {type: x}]\n",
             {kSocks, "L1 *** => mục 3: thiếu server", "duplicates 1"}},
        Case{"proxies: 5\n", {"L1 proxies: *** => `proxies` không phải danh sách"}}, Case{"proxies:\n", {}},
        Case{"proxies: []\n", {}}, Case{"[a,\nproxies: b]\n", {}}, Case{"proxies: ~\n", {}},
        Case{"- proxies: x\nproxies:\n", {"L2 proxies: => YAML không hợp lệ"}},
        Case{"a: 1\nproxies:\n  - {type: x, server: 's\n", {"L4  => YAML không hợp lệ"}},
        Case{"proxies:\n- {type: socks5, server: 1.2.3.4, port: 1080}\n---\n- {type: x}\n",
             {"L3 --- => YAML không hợp lệ"}},
        Case{" proxies:\n", {"L1 proxies: => cổng không hợp lệ: "}}));

std::string yaml_wg(const std::string& fields) {
    return "proxies:\n  - {type: wireguard, server: 9.9.9.9, port: 1, ip: 10.0.0.2, private-key: " +
           std::string(kPriv) + ", " + fields + "}\n";
}

// A refused item of yaml_wg: a flow mapping, so all of it is masked.
const std::string kYamlWgFail = "L2 *** => ";

INSTANTIATE_TEST_SUITE_P(
    YamlWireGuard, Forms,
    testing::Values(
        Case{
            yaml_wg("ipv6: fd00::2, mtu: 1280, peers: [{server: 192.0.2.1, port: 51820, public-key: " +
                    std::string(kPub) +
                    ", pre-shared-key: AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=, reserved: [0, 0, 0]}, "
                    "{server: x}]"),
            {R"({"name":"wireguard 192.0.2.1:51820","server":"192.0.2.1","port":51820,"protocol":{"type":"wire_guard","private_key":"yAnz5TF+lXXJte14tji3zlMNq+hd2rYUIgJBgB3fBmk=","peer_public_key":"xTIBA5rboUvnH4htodjb6e697QjLERt1NAB4mZqp8Dg=","pre_shared_key":"AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=","local_address":["10.0.0.2/32","fd00::2/128"],"mtu":1280,"reserved":[0,0,0]}})"}},
        Case{
            yaml_wg(
                "public-key: " + std::string(kPub) +
                ", peers: [], reserved: ' ', preshared-key: AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA="),
            {R"({"name":"wireguard 9.9.9.9:1","server":"9.9.9.9","port":1,"protocol":{"type":"wire_guard","private_key":"yAnz5TF+lXXJte14tji3zlMNq+hd2rYUIgJBgB3fBmk=","peer_public_key":"xTIBA5rboUvnH4htodjb6e697QjLERt1NAB4mZqp8Dg=","pre_shared_key":"AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=","local_address":["10.0.0.2/32"]}})"}},
        Case{
            yaml_wg("public-key: " + std::string(kPub) + ", reserved: '1, 2, 3'"),
            {R"({"name":"wireguard 9.9.9.9:1","server":"9.9.9.9","port":1,"protocol":{"type":"wire_guard","private_key":"yAnz5TF+lXXJte14tji3zlMNq+hd2rYUIgJBgB3fBmk=","peer_public_key":"xTIBA5rboUvnH4htodjb6e697QjLERt1NAB4mZqp8Dg=","local_address":["10.0.0.2/32"],"reserved":[1,2,3]}})"}},
        Case{yaml_wg("peers: [5]"), {kYamlWgFail + "thiếu server"}},
        Case{yaml_wg("reserved: [1, 2]"), {kYamlWgFail + "reserved không hợp lệ (cần 3 byte)"}},
        Case{yaml_wg("reserved: [1, 2, 256]"), {kYamlWgFail + "reserved không hợp lệ (cần 3 byte)"}},
        Case{yaml_wg("reserved: 5"), {kYamlWgFail + "reserved không hợp lệ (cần 3 byte)"}},
        Case{yaml_wg("public-key: " + std::string(kPub) + ", mtu: 500"), {kYamlWgFail + "MTU không hợp lệ"}},
        Case{yaml_wg("public-key: " + std::string(kPub) + ", mtu: 4294967296"),
             {kYamlWgFail + "MTU không hợp lệ"}},
        Case{R"({"outbounds":[5,{"type":"direct"}]})", {"L1 *** => mục 1: outbound không phải object"}}));

// Both arguments must be empty or end in a newline, since "[Peer]" is appended straight after
// interface_lines. The header is the first line of the text, which is why refused blocks are
// reported as "L1 [Interface]" whichever line holds the bad value.
std::string wg_block(const std::string& interface_lines, const std::string& peer_lines) {
    return "[Interface]\nPrivateKey = " + std::string(kPriv) + "\n" + interface_lines +
           "[Peer]\nPublicKey = " + kPub + "\n" + peer_lines;
}

// Prefix lengths stop at 32 for IPv4 and 128 for IPv6, so /33 and /129 are one too many.
// "[interface]" and "[ Interface ]" still open a block: their failures are about missing keys, not
// about the header. Rows lacking several things fix the order of checks: PrivateKey is reported
// before PublicKey, and PublicKey before Address. The key with "-" in place of "+" is kPriv in the
// URL-safe alphabet, refused although its length is right. Reserved = AQI= is valid base64 but
// only two bytes.
INSTANTIATE_TEST_SUITE_P(
    WireGuardBlocks, Forms,
    testing::Values(
        Case{
            wg_block("Address = 10.0.0.2/32\n", "Endpoint = 192.0.2.1:51820\n"),
            {R"({"name":"wireguard 192.0.2.1:51820","server":"192.0.2.1","port":51820,"protocol":{"type":"wire_guard","private_key":"yAnz5TF+lXXJte14tji3zlMNq+hd2rYUIgJBgB3fBmk=","peer_public_key":"xTIBA5rboUvnH4htodjb6e697QjLERt1NAB4mZqp8Dg=","local_address":["10.0.0.2/32"]}})"}},
        Case{wg_block("Address = 10.0.0.2/33\n", "Endpoint = 192.0.2.1:51820\n"),
             {"L1 [Interface] => địa chỉ không hợp lệ: 10.0.0.2/33"}},
        Case{wg_block("Address = fd00::2/129\n", "Endpoint = 192.0.2.1:51820\n"),
             {"L1 [Interface] => địa chỉ không hợp lệ: fd00::2/129"}},
        Case{wg_block("Address = 10.0.0.2\nMTU = 500\n", "Endpoint = 192.0.2.1:51820\n"),
             {"L1 [Interface] => MTU không hợp lệ"}},
        Case{wg_block("Address = 10.0.0.2\nMTU = big\n", "Endpoint = 192.0.2.1:51820\n"),
             {"L1 [Interface] => MTU không hợp lệ"}},
        Case{wg_block("Address = 10.0.0.2\n", "Endpoint = 192.0.2.1:51820\nReserved = 1,2,3,4\n"),
             {"L1 [Interface] => reserved không hợp lệ (cần 3 byte)"}},
        Case{wg_block("Address = 10.0.0.2\n", "Endpoint = 192.0.2.1:51820\nReserved = AQI=\n"),
             {"L1 [Interface] => reserved không hợp lệ (cần 3 byte)"}},
        Case{wg_block("Address = 10.0.0.2\n", "Endpoint = 192.0.2.1\n"),
             {"L1 [Interface] => thiếu cổng của Endpoint"}},
        Case{wg_block("Address = 10.0.0.2\n", ""), {"L1 [Interface] => thiếu Endpoint"}},
        Case{"[Interface]\nPrivateKey = " + std::string(kPriv) + "\nAddress = 10.0.0.2\n",
             {"L1 [Interface] => thiếu [Peer]"}},
        Case{"[interface]\n[Peer]\nEndpoint = 1.2.3.4:1\n", {"L1 [interface] => thiếu PrivateKey"}},
        Case{"[ Interface ]\nPrivateKey = " + std::string(kPriv) + "\n[Peer]\nEndpoint = 1.2.3.4:1\n",
             {"L1 [ Interface ] => thiếu PublicKey của peer"}},
        Case{wg_block("", "Endpoint = 1.2.3.4:1\n"), {"L1 [Interface] => thiếu Address"}},
        Case{"[Interface]\nPrivateKey = " + std::string("yAwu6ZO-sHKUqp93dby0tmUZk-li0cVXCeTNnR3bQci=") +
                 "\n[Peer]\nEndpoint = 1.2.3.4:1\n",
             {"L1 [Interface] => khoá WireGuard PrivateKey không hợp lệ (cần base64 32 byte)"}},
        Case{wg_block("Address = 10.0.0.2\n", "Endpoint = 1.2.3.4:1\nPresharedKey = short\n"),
             {"L1 [Interface] => khoá WireGuard PresharedKey không hợp lệ (cần base64 32 byte)"}}));

// A link after a block must end that block and still be imported. The IPv6 server is bracketed in
// the default name, where a port follows, but bare in the server field. The failure comes last
// because the summary lists proxies first, wherever they stood in the file.
TEST(WireGuardBlocks, FileFixtureWithTwoBlocksAndALink) {
    EXPECT_EQ(
        import_summary(fixture("wireguard.conf")),
        (V{R"({"name":"wireguard [2001:db8::1]:51820","server":"2001:db8::1","port":51820,"protocol":{"type":"wire_guard","private_key":"yAnz5TF+lXXJte14tji3zlMNq+hd2rYUIgJBgB3fBmk=","peer_public_key":"xTIBA5rboUvnH4htodjb6e697QjLERt1NAB4mZqp8Dg=","pre_shared_key":"AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=","local_address":["10.0.0.2/32","fd00::2/128","10.0.0.3/32"],"mtu":1280,"reserved":[1,2,3]}})",
           R"({"name":"after","server":"1.2.3.4","port":1080,"protocol":{"type":"socks5"}})",
           "L22 [Interface] => thiếu Endpoint"}));
}

// Calls the parser directly, as both the comma list and the base64 form must give the same three
// bytes.
TEST(WireGuardBlocks, ReservedForms) {
    // Spaces around a number and a leading plus sign are accepted.
    EXPECT_EQ(parse_reserved(" 1, 2 ,+3 "), (std::vector<std::uint8_t>{1, 2, 3}));
    // Three bytes encode to four base64 characters without padding, so this is the shortest valid
    // base64 form.
    EXPECT_EQ(parse_reserved(text::encode_base64("\x01\x02\x03")), (std::vector<std::uint8_t>{1, 2, 3}));
    // Covers a number above 255, too few values, an empty middle field, base64 of two bytes, empty
    // text and a negative number. All give one reason, so the offending string is streamed to tell
    // which one failed.
    for (std::string_view bad : {"1,2,256", "1,2", "1,,2", "AQI=", "", "-1,2,3"})
        EXPECT_EQ(parse_reserved(bad).error(), other("reserved không hợp lệ (cần 3 byte)")) << bad;
}

INSTANTIATE_TEST_SUITE_P(
    Detection, Forms,
    testing::Values(
        Case{"\uFEFF\uFEFF \n\t\u3000", {}},
        Case{"socks5://1.2.3.4:1080\nsocks5://1.2.3.4:1080#other name\n# comment\n// note\n\nx\n",
             {kSocks, "L6 *** => thiếu cổng", "duplicates 1"}},
        Case{text::encode_base64("socks5://1.2.3.4:1080\nbad line here\n"),
             {kSocks, "L2 *** => có khoảng trắng trong dòng"}},
        // What stands before "=" is kept, but a key-like run is masked all the same.
        Case{text::encode_base64(text::encode_base64("socks5://1.2.3.4:1080")),
             {"L1 *** = *** => thiếu cổng"}},
        Case{"abcd", {"L1 *** => thiếu cổng"}},
        Case{"[Interface]\n" + text::encode_base64("x"), {"L1 [Interface] => thiếu [Peer]"}},
        Case{"  proxies:\n  - {type: x}\n",
             {"L1 proxies: => cổng không hợp lệ: ", "L2 *** => có khoảng trắng trong dòng"}},
        Case{"http://1.2.3.4:1080\n1.2.3.4:1080",
             {R"({"name":"http 1.2.3.4:1080","server":"1.2.3.4","port":1080,"protocol":{"type":"http"}})",
              "duplicates 1"}}));

// Port 99999 is above 65535, which forces a failure whose text is the long line itself.
TEST(Detection, LongFailureTextsAreCut) {
    // 1 + 150 + 8 = 159 characters, well over the limit of 120, so the cut falls inside the run of
    // h and the port doesn't appear in the text.
    const std::string host = "x" + std::string(150, 'h') + ".example";
    auto outcome = import_text(host + ":99999", PlainKind::Http);
    // ASSERT rather than EXPECT, because the next check indexes the first failure.
    ASSERT_EQ(outcome.failures.size(), 1u);
    // The ellipsis is added after the 120 kept characters, not counted among them.
    EXPECT_EQ(outcome.failures[0].text, host.substr(0, 120) + "\u2026");
}

// The kind for bare addresses must survive the base64 layer. The second decoded line has no
// scheme, so it can equal kSocks only if Socks5 is passed on to the decoded text.
TEST(Detection, PlainKindReachesEveryLayer) {
    auto outcome = import_text(text::encode_base64("socks5://9.9.9.9:1\n1.2.3.4:1080"), PlainKind::Socks5);
    // Stops the test here if a line was refused, since proxies[1] would then be out of range.
    ASSERT_EQ(outcome.proxies.size(), 2u);
    EXPECT_EQ(test::brief(outcome.proxies[1]), kSocks);
}

}  // namespace
}  // namespace kavrel::import
