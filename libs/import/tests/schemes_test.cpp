#include <gtest/gtest.h>

#include <string>

#include "brief.hpp"
#include "kavrel/import/link.hpp"
#include "kavrel/import/text.hpp"
#include "kavrel/text/base64.hpp"

namespace kavrel::import {
namespace {

using test::line_result;

constexpr const char* kUuid = "0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0";

std::string vmess(const std::string& json, const std::string& tail = "") {
    return "vmess://" + text::encode_base64(json) + tail;
}
std::string vm(const std::string& extra, const std::string& tail = "") {
    return vmess(R"({"add":"v.example","port":443,"id":")" + std::string(kUuid) + "\"" + extra + "}", tail);
}

struct Case {
    std::string line;
    std::string expected;
};
void PrintTo(const Case& c, std::ostream* os) {
    *os << c.line;
}

class Schemes : public testing::TestWithParam<Case> {};
TEST_P(Schemes, ParseToExactRecord) {
    EXPECT_EQ(line_result(GetParam().line), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Shadowsocks, Schemes,
    testing::Values(
        Case{
            "ss://" + text::encode_base64("aes-256-gcm:pa:ss", text::kBase64UrlUnpadded) + "@1.2.3.4:8388#A",
            R"({"name":"A","server":"1.2.3.4","port":8388,"protocol":{"type":"shadowsocks","method":"aes-256-gcm","password":"pa:ss"}})"},
        Case{
            "ss://aes-256-gcm:pa:ss@1.2.3.4:8388#A",
            R"({"name":"A","server":"1.2.3.4","port":8388,"protocol":{"type":"shadowsocks","method":"aes-256-gcm","password":"pa:ss"}})"},
        Case{
            "ss://" + text::encode_base64("aes-256-gcm:pw@1.2.3.4:8388") + "#B",
            R"({"name":"B","server":"1.2.3.4","port":8388,"protocol":{"type":"shadowsocks","method":"aes-256-gcm","password":"pw"}})"},
        Case{// The older form's query is read too: a plugin there is not dropped.
             "ss://" + text::encode_base64("aes-256-gcm:pw@1.2.3.4:8388") + "/?plugin=x",
             "ERR chưa hỗ trợ: plugin x"},
        Case{"ss://" + text::encode_base64("aes-256-gcm:pw"), "ERR ss: thiếu '@' sau khi giải mã"},
        Case{"ss://" + text::encode_base64("aes-256-gcm@1.2.3.4:1"), "ERR thiếu method:mật khẩu"},
        Case{"ss://" + text::encode_base64("aes-256-gcm:pw@1.2.3.4"), "ERR thiếu cổng"},
        Case{"ss://!!!", "ERR base64 không hợp lệ"},
        Case{"ss://" + text::encode_base64("\xff\xfe:x@h:1"), "ERR base64 không hợp lệ"},
        Case{
            "ss://aes-256-gcm:pw@1.2.3.4:8388/?plugin=obfs-local%3Bobfs%3Dhttp%3Bobfs-host%3Dx",
            R"({"name":"shadowsocks 1.2.3.4:8388","server":"1.2.3.4","port":8388,"protocol":{"type":"shadowsocks","method":"aes-256-gcm","password":"pw","plugin":"obfs-local","plugin_opts":"obfs=http;obfs-host=x"}})"},
        Case{
            "ss://aes-256-gcm:pw@1.2.3.4:8388?plugin=simple-obfs;",
            R"({"name":"shadowsocks 1.2.3.4:8388","server":"1.2.3.4","port":8388,"protocol":{"type":"shadowsocks","method":"aes-256-gcm","password":"pw","plugin":"obfs-local"}})"},
        Case{"ss://aes-256-gcm:pw@1.2.3.4:8388?plugin=kcptun", "ERR chưa hỗ trợ: plugin kcptun"},
        Case{
            "ss://none:@1.2.3.4:8388",
            R"({"name":"shadowsocks 1.2.3.4:8388","server":"1.2.3.4","port":8388,"protocol":{"type":"shadowsocks","method":"none","password":""}})"},
        Case{"ss://aes-128-gcm:@1.2.3.4:8388", "ERR thiếu mật khẩu"},
        Case{"ss://@1.2.3.4:8388", "ERR base64 không hợp lệ"},
        Case{"ss://" + text::encode_base64("aes-256-gcm", text::kBase64UrlUnpadded) + "@1.2.3.4:8388",
             "ERR thiếu method:mật khẩu"},
        Case{"ss://rc4:pw@1.2.3.4:8388", "ERR phương thức Shadowsocks không hỗ trợ: rc4"}));

INSTANTIATE_TEST_SUITE_P(
    Vmess, Schemes,
    testing::Values(
        Case{
            vm(R"(,"aid":"0","scy":"Zero","ps":"Tokyo")", "#Osaka"),
            R"({"name":"Tokyo","server":"v.example","port":443,"protocol":{"type":"vmess","uuid":"0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0","alter_id":0,"security":"zero"}})"},
        Case{
            vmess(R"({"add":"v.example","port":"443","id":")" + std::string(kUuid) + R"("})", "?x=1#Osaka"),
            R"({"name":"Osaka","server":"v.example","port":443,"protocol":{"type":"vmess","uuid":"0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0","alter_id":0,"security":"auto"}})"},
        Case{vm(R"(,"aid":4294967296)"), "ERR aid quá lớn"},
        Case{vm(R"(,"aid":"abc")"), "ERR giá trị `aid` không hợp lệ"},
        Case{
            vm(R"(,"aid":4294967295)"),
            R"({"name":"vmess v.example:443","server":"v.example","port":443,"protocol":{"type":"vmess","uuid":"0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0","alter_id":4294967295,"security":"auto"}})"},
        Case{vm(R"(,"net":"tcp","type":"http")"), "ERR chưa hỗ trợ: tcp + header http"},
        Case{
            vm(R"(,"net":"ws","type":"http","path":"/w","host":"h")"),
            R"({"name":"vmess v.example:443","server":"v.example","port":443,"protocol":{"type":"vmess","uuid":"0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0","alter_id":0,"security":"auto","transport":{"type":"ws","path":"/w","host":"h"}}})"},
        Case{
            vm(R"(,"net":"grpc","path":"svc")"),
            R"({"name":"vmess v.example:443","server":"v.example","port":443,"protocol":{"type":"vmess","uuid":"0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0","alter_id":0,"security":"auto","transport":{"type":"grpc","service_name":"svc"}}})"},
        Case{
            vm(R"(,"tls":"TLS","sni":"s","alpn":"h2,h3","fp":"none","skip-cert-verify":"true")"),
            R"({"name":"vmess v.example:443","server":"v.example","port":443,"protocol":{"type":"vmess","uuid":"0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0","alter_id":0,"security":"auto","tls":{"server_name":"s","insecure":true,"alpn":["h2","h3"]}}})"},
        Case{
            vm(R"(,"tls":"false")"),
            R"({"name":"vmess v.example:443","server":"v.example","port":443,"protocol":{"type":"vmess","uuid":"0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0","alter_id":0,"security":"auto"}})"},
        Case{vm(R"(,"tls":"reality")"), "ERR chưa hỗ trợ: vmess tls=reality"},
        Case{vm(R"(,"scy":"aes-256-gcm")"), "ERR kiểu mã hoá VMess không hỗ trợ: aes-256-gcm"},
        Case{vmess(R"(["x"])"), "ERR vmess: nội dung không phải JSON kiểu v2rayN"},
        Case{vmess(R"({"add":"v.example"} x)"), "ERR vmess: nội dung không phải JSON kiểu v2rayN"},
        Case{vmess(R"({"port":1})"), "ERR thiếu máy chủ (add)"},
        Case{vmess(R"({"add":"v.example","port":1})"), "ERR thiếu UUID (id)"},
        Case{vmess(R"({"add":"v.example","port":1,"id":"nope"})"), "ERR UUID không hợp lệ"},
        Case{vmess(R"({"add":"v.example","id":"x"})"), "ERR thiếu cổng"},
        Case{"vmess://", "ERR base64 không hợp lệ"}));

INSTANTIATE_TEST_SUITE_P(
    VlessTrojan, Schemes,
    testing::Values(
        Case{
            std::string("vless://") + kUuid +
                "@v.example:443?security=reality&pbk=jNXHt1yRo0vDuchQlIP6Z0ZvjT3KtzVI-T4E7RoLJS0&sid=ab&sni="
                "x&fp=chrome&flow=xtls-rprx-vision&type="
                "grpc&serviceName=svc#R",
            R"({"name":"R","server":"v.example","port":443,"protocol":{"type":"vless","uuid":"0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0","flow":"xtls-rprx-vision","transport":{"type":"grpc","service_name":"svc"},"tls":{"server_name":"x","fingerprint":"chrome","reality":{"public_key":"jNXHt1yRo0vDuchQlIP6Z0ZvjT3KtzVI-T4E7RoLJS0","short_id":"ab"}}}})"},
        Case{std::string("vless://") + kUuid + "@v.example:443?security=reality&sni=x",
             "ERR thiếu khoá công khai REALITY (pbk)"},
        Case{
            std::string("vless://") + kUuid + "@v.example:443?encryption=NONE",
            R"({"name":"vless v.example:443","server":"v.example","port":443,"protocol":{"type":"vless","uuid":"0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0"}})"},
        Case{std::string("vless://") + kUuid + "@v.example:443?encryption=aes-128-gcm",
             "ERR chưa hỗ trợ: VLESS encryption"},
        Case{"vless://v.example:443", "ERR thiếu UUID"},
        Case{"vless://x@v.example:443", "ERR UUID không hợp lệ"},
        Case{std::string("vless://") + kUuid + "@v.example:443?type=kcp", "ERR chưa hỗ trợ: transport kcp"},
        Case{
            "trojan://pw@t.example:443",
            R"({"name":"trojan t.example:443","server":"t.example","port":443,"protocol":{"type":"trojan","password":"pw"}})"},
        Case{
            "trojan://p%3Aw@t.example:443?sni=x&type=ws&path=%2Fws&host=h",
            R"({"name":"trojan t.example:443","server":"t.example","port":443,"protocol":{"type":"trojan","password":"p:w","transport":{"type":"ws","path":"/ws","host":"h"},"tls":{"server_name":"x"}}})"},
        Case{"trojan://pw@t.example:443?security=none", "ERR chưa hỗ trợ: trojan không TLS"},
        Case{"trojan://@t.example:443", "ERR thiếu mật khẩu"},
        Case{"trojan://t.example:443", "ERR thiếu mật khẩu"}));

INSTANTIATE_TEST_SUITE_P(
    Hysteria2Tuic, Schemes,
    testing::Values(
        Case{
            "hy2://pw@h.example:443,5000-6000/?obfs-password=op&up=100%20Mbps&down=1g&fp=chrome&sni=s#H",
            R"({"name":"H","server":"h.example","port":443,"protocol":{"type":"hysteria2","password":"pw","obfs":"salamander","obfs_password":"op","up_mbps":100,"down_mbps":1000,"tls":{"server_name":"s"}}})"},
        Case{
            "hysteria2://pw@h.example:443?up=fast",
            R"({"name":"hysteria2 h.example:443","server":"h.example","port":443,"protocol":{"type":"hysteria2","password":"pw","tls":{}}})"},
        Case{"hysteria2://h.example:443", "ERR thiếu mật khẩu (auth)"},
        Case{"hysteria2://pw@h.example:443?obfs=salamander", "ERR thiếu obfs-password"},
        Case{"hysteria2://pw@h.example:x,443", "ERR cổng không hợp lệ: x,443"},
        Case{
            std::string("tuic://") + kUuid +
                ":pw@u.example:443?cc=NEW-RENO&udp-relay-mode=quic&fp=chrome&alpn=h3&allow_insecure=1",
            R"({"name":"tuic u.example:443","server":"u.example","port":443,"protocol":{"type":"tuic","uuid":"0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0","password":"pw","congestion_control":"new_reno","udp_relay_mode":"quic","tls":{"insecure":true,"alpn":["h3"]}}})"},
        Case{std::string("tuic://") + kUuid + "@u.example:443", "ERR thiếu mật khẩu"},
        Case{std::string("tuic://") + kUuid + ":@u.example:443", "ERR thiếu mật khẩu"},
        Case{"tuic://u.example:443", "ERR thiếu UUID"},
        Case{"tuic://x:pw@u.example:443", "ERR UUID không hợp lệ"},
        Case{std::string("tuic://") + kUuid + ":pw@u.example:443?cc=reno",
             "ERR chưa hỗ trợ: congestion_control reno"},
        Case{std::string("TUIC://") + kUuid + ":pw@u.example:443?udp_relay_mode=x",
             "ERR chưa hỗ trợ: udp_relay_mode x"}));

// A "+" in a link's query is a "+": in passwords, paths, hosts, names and plugin options alike. Only the
// bandwidths of Hysteria2, which form-encoding writers give as "100+mbps", read it as a blank.
INSTANTIATE_TEST_SUITE_P(
    PlusInQueries, Schemes,
    testing::Values(
        Case{
            "hy2://p+w@h.example:443?obfs-password=a+b&up=100+mbps&down=1+g#x+y",
            R"({"name":"x+y","server":"h.example","port":443,"protocol":{"type":"hysteria2","password":"p+w","obfs":"salamander","obfs_password":"a+b","up_mbps":100,"down_mbps":1000,"tls":{}}})"},
        Case{
            "hysteria2://pw@h.example:443?upmbps=50+Mbps&downmbps=+20",
            R"({"name":"hysteria2 h.example:443","server":"h.example","port":443,"protocol":{"type":"hysteria2","password":"pw","up_mbps":50,"down_mbps":20,"tls":{}}})"},
        Case{
            "hy2://pw@h.example:443?obfs-password=a%2Bb%20c",
            R"({"name":"hysteria2 h.example:443","server":"h.example","port":443,"protocol":{"type":"hysteria2","password":"pw","obfs":"salamander","obfs_password":"a+b c","tls":{}}})"},
        Case{
            "trojan://pw@t.example:443?type=ws&path=/a+b&host=c+d.example&sni=s+n.example",
            R"({"name":"trojan t.example:443","server":"t.example","port":443,"protocol":{"type":"trojan","password":"pw","transport":{"type":"ws","path":"/a+b","host":"c+d.example"},"tls":{"server_name":"s+n.example"}}})"},
        Case{
            std::string("vless://") + kUuid + "@v.example:443?type=grpc&serviceName=svc+1&security=tls",
            R"({"name":"vless v.example:443","server":"v.example","port":443,"protocol":{"type":"vless","uuid":"0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0","transport":{"type":"grpc","service_name":"svc+1"},"tls":{}}})"},
        Case{
            "ss://aes-256-gcm:pw@1.2.3.4:8388?plugin=obfs-local%3Bobfs%3Dhttp%3Bobfs-host%3Da+b",
            R"({"name":"shadowsocks 1.2.3.4:8388","server":"1.2.3.4","port":8388,"protocol":{"type":"shadowsocks","method":"aes-256-gcm","password":"pw","plugin":"obfs-local","plugin_opts":"obfs=http;obfs-host=a+b"}})"}));

}  // namespace
}  // namespace kavrel::import
