/*
 * Checks how one proxy becomes a sing-box JSON object and which proxies are refused. Two tables
 * drive most of it: built_cases() feeds OutboundBuilds, which compares the whole object, and
 * rejected_cases() feeds OutboundRefuses, which compares the whole error. Both tables get their
 * proxies from make(), so its fixed name and default address reappear in the expected values.
 * Separate tests cover the early-data parameter of a WebSocket path, the empty tag, and inserting
 * keys into a built node.
 */
#include "kavrel/singbox/outbound.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kavrel::singbox {
namespace {

using json::Doc;
namespace p = model::protocol;
namespace t = model::transport;

// The name "P 1" is what OutboundRefuses expects inside InvalidProxy, and the default address is
// repeated in kServer and in the WireGuard peers. Changing one of them here means changing it
// there too.
model::Proxy make(model::Protocol protocol, std::string server = "example.com", std::uint16_t port = 443) {
    return model::Proxy{"P 1", std::move(server), port, std::move(protocol)};
}

// Sets neither a fingerprint nor a short id. The vless_reality_vision case uses it to show that
// the builder then adds a utls block with "chrome" by itself and writes no short_id.
model::Tls reality_tls() {
    model::Tls tls;
    tls.server_name = "www.example.com";
    tls.reality = model::Reality{"pk", std::nullopt};
    return tls;
}

struct Built {
    // Becomes the last part of the test's name, so it must be unique within the table and use only
    // letters, digits and underscores.
    std::string name;
    model::Proxy proxy;
    // Endpoint for the WireGuard cases, Outbound for the others.
    Node::Kind kind;
    Doc expected;  // without "tag"
};

class OutboundBuilds : public testing::TestWithParam<Built> {};

TEST_P(OutboundBuilds, WritesTheEngineObject) {
    const auto& c = GetParam();
    auto got = outbound(c.proxy, "proxy");
    // Stops the test here on an error, because the lines below dereference the result.
    ASSERT_TRUE(got) << to_text(got.error());
    EXPECT_EQ(got->kind, c.kind);
    // The parameter is const and shared, so the tag goes into a copy.
    Doc want = c.expected;
    want["tag"] = "proxy";
    // Equality covers the whole object: a key too many fails just like a missing one. That is how
    // the cases prove that an unset option is left out.
    EXPECT_EQ(got->value, want) << got->value.dump();
}

const Doc kServer = {{"server", "example.com"}, {"server_port", 443}};
// The update overwrites, so a server given in d would be lost. Cases with another address, or with
// the address inside a peer, therefore write their object out in full.
Doc with_server(Doc d) {
    d.update(kServer);
    return d;
}

// The counterpart of reality_tls(): with a fingerprint given, "firefox" is kept instead of
// "chrome", and the short id is written.
model::Tls full_tls() {
    model::Tls tls;
    tls.server_name = "sni.example";
    tls.insecure = true;
    tls.alpn = {"h2", "http/1.1"};
    tls.fingerprint = "firefox";
    tls.reality = model::Reality{"pk", "ab"};
    return tls;
}

// Many entries pin whether a key is written or left out. Empty text counts as absent for the
// SOCKS5 login, the plugin and the VLESS flow, yet an empty Shadowsocks password is still written
// as "". Zero is not absent: hy2_obfs_caps writes down_mbps 0 but no up_mbps, which is unset.
// Trojan gets an enabled tls block even when the proxy has no TLS settings, while HTTP and VLESS
// without them get none.
std::vector<Built> built_cases() {
    // With an empty name, an empty fingerprint and insecure left at its default, the tls block of
    // http_tls shrinks to enabled alone.
    model::Tls insecure_false;
    insecure_false.server_name = "";
    insecure_false.fingerprint = "";
    // Used by vmess_ws_tls: a fingerprint is enough for a utls block, without a server_name or
    // reality beside it.
    model::Tls fp_only;
    fp_only.fingerprint = "safari";
    // Some values are translated, not copied. The plugin "simple-obfs" becomes "obfs-local", the
    // flow "xtls-rprx-vision-udp443" loses its suffix, and an empty VMess security becomes "auto".
    // The Hysteria2 obfs kind is matched in any letter case and written in lower case; with a
    // password but no kind, salamander is assumed. Empty HTTP hosts are dropped, so {"",
    // "a.example", ""} gives one host and {"", ""} gives no host key. For WireGuard the server
    // becomes the address of its single peer, and an empty reserved list counts as none.
    return {
        {"socks_plain", make(p::Socks5{}), Node::Kind::Outbound,
         with_server({{"type", "socks"}, {"version", "5"}})},
        {"socks_auth", make(p::Socks5{"u", "pw"}), Node::Kind::Outbound,
         with_server({{"type", "socks"}, {"version", "5"}, {"username", "u"}, {"password", "pw"}})},
        {"socks_empty_auth", make(p::Socks5{"", ""}), Node::Kind::Outbound,
         with_server({{"type", "socks"}, {"version", "5"}})},
        {"http_tls", make(p::Http{"u", std::nullopt, insecure_false}), Node::Kind::Outbound,
         with_server({{"type", "http"}, {"username", "u"}, {"tls", {{"enabled", true}}}})},
        {"server_kept_with_blanks",
         make(p::Http{}, " h ", 8080),
         Node::Kind::Outbound,
         {{"type", "http"}, {"server", " h "}, {"server_port", 8080}}},
        {"ss_plain", make(p::Shadowsocks{"aes-128-gcm", "pw", std::nullopt, "ignored"}), Node::Kind::Outbound,
         with_server({{"type", "shadowsocks"}, {"method", "aes-128-gcm"}, {"password", "pw"}})},
        {"ss_empty_plugin", make(p::Shadowsocks{"m", "", "", "opts"}), Node::Kind::Outbound,
         with_server({{"type", "shadowsocks"}, {"method", "m"}, {"password", ""}})},
        {"ss_simple_obfs", make(p::Shadowsocks{"m", "pw", "simple-obfs", "obfs=http"}), Node::Kind::Outbound,
         with_server({{"type", "shadowsocks"},
                      {"method", "m"},
                      {"password", "pw"},
                      {"plugin", "obfs-local"},
                      {"plugin_opts", "obfs=http"}})},
        {"ss_v2ray", make(p::Shadowsocks{"m", "pw", "v2ray-plugin", ""}), Node::Kind::Outbound,
         with_server(
             {{"type", "shadowsocks"}, {"method", "m"}, {"password", "pw"}, {"plugin", "v2ray-plugin"}})},
        {"vmess_auto", make(p::Vmess{"id", 0, "", std::nullopt, std::nullopt}), Node::Kind::Outbound,
         with_server({{"type", "vmess"}, {"uuid", "id"}, {"security", "auto"}, {"alter_id", 0}})},
        {"vmess_ws_tls",
         make(p::Vmess{"id", 2, "aes-128-gcm", model::Transport{t::Ws{"/ws?ed=2048", "cdn.example"}},
                       fp_only}),
         Node::Kind::Outbound,
         with_server(
             {{"type", "vmess"},
              {"uuid", "id"},
              {"security", "aes-128-gcm"},
              {"alter_id", 2},
              {"transport",
               {{"type", "ws"},
                {"path", "/ws"},
                {"max_early_data", 2048},
                {"early_data_header_name", "Sec-WebSocket-Protocol"},
                {"headers", {{"Host", "cdn.example"}}}}},
              {"tls", {{"enabled", true}, {"utls", {{"enabled", true}, {"fingerprint", "safari"}}}}}})},
        {"vless_reality_vision", make(p::Vless{"id", "xtls-rprx-vision-udp443", std::nullopt, reality_tls()}),
         Node::Kind::Outbound,
         with_server({{"type", "vless"},
                      {"uuid", "id"},
                      {"flow", "xtls-rprx-vision"},
                      {"tls",
                       {{"enabled", true},
                        {"server_name", "www.example.com"},
                        {"utls", {{"enabled", true}, {"fingerprint", "chrome"}}},
                        {"reality", {{"enabled", true}, {"public_key", "pk"}}}}}})},
        {"vless_empty_flow_grpc", make(p::Vless{"id", "", model::Transport{t::Grpc{"svc"}}, std::nullopt}),
         Node::Kind::Outbound,
         with_server({{"type", "vless"},
                      {"uuid", "id"},
                      {"transport", {{"type", "grpc"}, {"service_name", "svc"}}}})},
        {"vless_full_tls", make(p::Vless{"id", std::nullopt, std::nullopt, full_tls()}), Node::Kind::Outbound,
         with_server({{"type", "vless"},
                      {"uuid", "id"},
                      {"tls",
                       {{"enabled", true},
                        {"server_name", "sni.example"},
                        {"insecure", true},
                        {"alpn", {"h2", "http/1.1"}},
                        {"utls", {{"enabled", true}, {"fingerprint", "firefox"}}},
                        {"reality", {{"enabled", true}, {"public_key", "pk"}, {"short_id", "ab"}}}}}})},
        {"trojan_without_tls", make(p::Trojan{"pw", std::nullopt, std::nullopt}), Node::Kind::Outbound,
         with_server({{"type", "trojan"}, {"password", "pw"}, {"tls", {{"enabled", true}}}})},
        {"trojan_http_transport",
         make(p::Trojan{"pw", model::Transport{t::Http{"/p", {"", "a.example", ""}}}, std::nullopt}),
         Node::Kind::Outbound,
         with_server({{"type", "trojan"},
                      {"password", "pw"},
                      {"transport", {{"type", "http"}, {"path", "/p"}, {"host", {"a.example"}}}},
                      {"tls", {{"enabled", true}}}})},
        {"trojan_http_empty_hosts",
         make(p::Trojan{"pw", model::Transport{t::Http{std::nullopt, {"", ""}}}, std::nullopt}),
         Node::Kind::Outbound,
         with_server({{"type", "trojan"},
                      {"password", "pw"},
                      {"transport", {{"type", "http"}}},
                      {"tls", {{"enabled", true}}}})},
        {"trojan_httpupgrade",
         make(p::Trojan{"pw", model::Transport{t::HttpUpgrade{"/u", "h.example"}}, std::nullopt}),
         Node::Kind::Outbound,
         with_server({{"type", "trojan"},
                      {"password", "pw"},
                      {"transport", {{"type", "httpupgrade"}, {"path", "/u"}, {"host", "h.example"}}},
                      {"tls", {{"enabled", true}}}})},
        {"hy2_plain", make(p::Hysteria2{"pw", std::nullopt, std::nullopt, 10, std::nullopt, {}}),
         Node::Kind::Outbound,
         with_server(
             {{"type", "hysteria2"}, {"password", "pw"}, {"up_mbps", 10}, {"tls", {{"enabled", true}}}})},
        {"hy2_obfs_caps", make(p::Hysteria2{"pw", "SalaMander", "op", std::nullopt, 0, {}}),
         Node::Kind::Outbound,
         with_server({{"type", "hysteria2"},
                      {"password", "pw"},
                      {"down_mbps", 0},
                      {"obfs", {{"type", "salamander"}, {"password", "op"}}},
                      {"tls", {{"enabled", true}}}})},
        {"hy2_password_only", make(p::Hysteria2{"pw", "", "op", std::nullopt, std::nullopt, {}}),
         Node::Kind::Outbound,
         with_server({{"type", "hysteria2"},
                      {"password", "pw"},
                      {"obfs", {{"type", "salamander"}, {"password", "op"}}},
                      {"tls", {{"enabled", true}}}})},
        {"tuic", make(p::Tuic{"id", "pw", "bbr", "quic", {}}), Node::Kind::Outbound,
         with_server({{"type", "tuic"},
                      {"uuid", "id"},
                      {"password", "pw"},
                      {"congestion_control", "bbr"},
                      {"udp_relay_mode", "quic"},
                      {"tls", {{"enabled", true}}}})},
        {"wireguard_reserved",
         make(p::WireGuard{"priv",
                           "pub",
                           "psk",
                           {"10.0.0.2/32", "fd00::2/128"},
                           1280,
                           std::vector<std::uint8_t>{1, 2, 255}}),
         Node::Kind::Endpoint,
         {{"type", "wireguard"},
          {"system", false},
          {"mtu", 1280},
          {"address", {"10.0.0.2/32", "fd00::2/128"}},
          {"private_key", "priv"},
          {"peers",
           {{{"address", "example.com"},
             {"port", 443},
             {"public_key", "pub"},
             {"pre_shared_key", "psk"},
             {"allowed_ips", {"0.0.0.0/0", "::/0"}},
             {"reserved", {1, 2, 255}}}}}}},
        {"wireguard_empty_reserved",
         make(p::WireGuard{
             "priv", "pub", std::nullopt, {"10.0.0.2/32"}, std::nullopt, std::vector<std::uint8_t>{}}),
         Node::Kind::Endpoint,
         {{"type", "wireguard"},
          {"system", false},
          {"address", {"10.0.0.2/32"}},
          {"private_key", "priv"},
          {"peers",
           {{{"address", "example.com"},
             {"port", 443},
             {"public_key", "pub"},
             {"allowed_ips", {"0.0.0.0/0", "::/0"}}}}}}},
    };
}

// The generator names each test after its case instead of its index, so a failure reads
// Kinds/OutboundBuilds.WritesTheEngineObject/socks_plain.
INSTANTIATE_TEST_SUITE_P(Kinds, OutboundBuilds, testing::ValuesIn(built_cases()),
                         [](const auto& info) { return info.param.name; });

struct WsCase {
    std::string path;
    // Without "type", which the loop adds to each case.
    Doc expected;
};

// The first ed parameter whose value fits an unsigned 32-bit number is cut out of the path and
// becomes max_early_data; other parameters stay as they were, in order. In "/ws?ed=x&ed=+7" the x
// is no number and stays, and +7 is taken, which leaves "/ws?ed=x" and 7. The largest value taken
// is 4294967295; one more stays in the path as plain text.
TEST(WebSocketPath, TakesTheFirstValidEarlyDataParameter) {
    // Expected exactly in those cases that also have max_early_data.
    const Doc header = "Sec-WebSocket-Protocol";
    // The rest of the query is joined again from its parts. "?&ed=3&" has the parts "", "ed=3" and
    // "", so dropping the middle one leaves "?&", while "?ed=2048" has nothing left and loses its
    // question mark too. One leading plus is accepted, but not two, nor a minus, and the name must
    // be in lower case. "?ed=9" still writes an empty path, unlike a path that was empty from the
    // start.
    const WsCase cases[] = {
        {"/ws", {{"path", "/ws"}}},
        {"/ws?ed=2048", {{"path", "/ws"}, {"max_early_data", 2048}, {"early_data_header_name", header}}},
        {"/ws?a=1&ed=2048&b=2",
         {{"path", "/ws?a=1&b=2"}, {"max_early_data", 2048}, {"early_data_header_name", header}}},
        {"/ws?ed=abc", {{"path", "/ws?ed=abc"}}},
        {"/ws?ed=4294967296", {{"path", "/ws?ed=4294967296"}}},
        {"/ws?ed=4294967295",
         {{"path", "/ws"}, {"max_early_data", 4294967295u}, {"early_data_header_name", header}}},
        {"/ws?ed=1&ed=2", {{"path", "/ws?ed=2"}, {"max_early_data", 1}, {"early_data_header_name", header}}},
        {"/ws?ed=x&ed=+7", {{"path", "/ws?ed=x"}, {"max_early_data", 7}, {"early_data_header_name", header}}},
        {"/ws?ed=-1", {{"path", "/ws?ed=-1"}}},
        {"/ws?ed=++1", {{"path", "/ws?ed=++1"}}},
        {"/ws?ed=", {{"path", "/ws?ed="}}},
        {"/ws?ED=5", {{"path", "/ws?ED=5"}}},
        {"?ed=9", {{"path", ""}, {"max_early_data", 9}, {"early_data_header_name", header}}},
        {"/ws?&ed=3&", {{"path", "/ws?&"}, {"max_early_data", 3}, {"early_data_header_name", header}}},
    };
    // An empty path is no path.
    EXPECT_EQ(transport_json(model::Transport{t::Ws{"", ""}}), (Doc{{"type", "ws"}}));
    for (const auto& c : cases) {
        Doc want = c.expected;
        want["type"] = "ws";
        // No host is given, so no headers key may appear. The path is printed because all cases
        // share this one test.
        EXPECT_EQ(transport_json(model::Transport{t::Ws{c.path, std::nullopt}}), want) << c.path;
    }
}

struct Rejected {
    std::string name;
    model::Proxy proxy;
    // Compared letter for letter with the builder's message, so rewording that message means
    // editing the table as well.
    std::string reason;
};

class OutboundRefuses : public testing::TestWithParam<Rejected> {};

TEST_P(OutboundRefuses, NamesTheProxyAndTheReason) {
    const auto& c = GetParam();
    auto got = outbound(c.proxy, "proxy");
    // If the proxy is accepted by mistake, the object that was built is printed.
    ASSERT_FALSE(got) << got->value.dump();
    // The error carries the proxy's own name, "P 1", and not the tag passed to outbound().
    EXPECT_EQ(got.error(), (BuildError{build_error::InvalidProxy{"P 1", c.reason}}));
}

// The entries sit close to what built_cases() accepts. A server made only of blanks, a no-break
// space included, counts as missing, whereas " h " is accepted there and kept with its blanks.
// Plugin names must match in letter case, so "Simple-obfs" is refused, although the obfs kind
// "SalaMander" passes. A reserved list must hold exactly 3 bytes unless it is absent or empty, so
// both 2 and 4 are refused.
std::vector<Rejected> rejected_cases() {
    // Varies only the two fields under test; the keys are placeholders that none of these cases
    // expects to be refused.
    auto wg = [](std::vector<std::string> addr, std::optional<std::vector<std::uint8_t>> reserved) {
        return make(p::WireGuard{"k", "k", std::nullopt, std::move(addr), std::nullopt, std::move(reserved)});
    };
    // Two entries break two rules at once and so fix the order of the checks:
    // empty_server_and_port must report the address before the port, and wg_no_address the missing
    // address before its one-byte reserved list.
    return {
        {"blank_server", make(p::Socks5{}, " \t\u00a0"), "thiếu địa chỉ máy chủ"},
        {"empty_server_and_port", make(p::Socks5{}, "", 0), "thiếu địa chỉ máy chủ"},
        {"zero_port", make(p::Socks5{}, "h", 0), "cổng bằng 0"},
        {"ss_unknown_plugin", make(p::Shadowsocks{"m", "pw", "kcptun", std::nullopt}),
         "plugin Shadowsocks không được sing-box hỗ trợ"},
        {"ss_plugin_case", make(p::Shadowsocks{"m", "pw", "Simple-obfs", std::nullopt}),
         "plugin Shadowsocks không được sing-box hỗ trợ"},
        {"vless_flow", make(p::Vless{"id", "xtls-rprx-direct", std::nullopt, std::nullopt}),
         "flow VLESS không được sing-box hỗ trợ"},
        {"hy2_obfs_kind", make(p::Hysteria2{"pw", "salamander2", "op", std::nullopt, std::nullopt, {}}),
         "obfs Hysteria2 chỉ hỗ trợ salamander"},
        {"hy2_obfs_password", make(p::Hysteria2{"pw", "salamander", "", std::nullopt, std::nullopt, {}}),
         "obfs salamander thiếu mật khẩu"},
        {"wg_no_address", wg({}, std::vector<std::uint8_t>{1}), "WireGuard thiếu địa chỉ nội bộ (Address)"},
        {"wg_reserved_two", wg({"10.0.0.2/32"}, std::vector<std::uint8_t>{1, 2}),
         "reserved WireGuard phải đủ 3 byte"},
        {"wg_reserved_four", wg({"10.0.0.2/32"}, std::vector<std::uint8_t>{1, 2, 3, 4}),
         "reserved WireGuard phải đủ 3 byte"},
    };
}

INSTANTIATE_TEST_SUITE_P(Reasons, OutboundRefuses, testing::ValuesIn(rejected_cases()),
                         [](const auto& info) { return info.param.name; });

// The proxy is invalid as well, with no server and port 0, so EmptyTag can only come out if the
// tag is checked before the proxy.
TEST(Outbound, RefusesAnEmptyTagFirst) {
    auto got = outbound(make(p::Socks5{}, "", 0), "");
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), BuildError{build_error::EmptyTag{}});
}

TEST(Outbound, InsertReplacesAKey) {
    auto got = outbound(make(p::Socks5{}), "check-out-3");
    ASSERT_TRUE(got);
    EXPECT_EQ(got->value["tag"], "check-out-3");
    // The second insert must win: a key already present is overwritten, not kept.
    got->insert("domain_resolver", "a");
    got->insert("domain_resolver", "dns-local");
    EXPECT_EQ(got->value["domain_resolver"], "dns-local");
    // On a value that is not an object, insert does nothing: the array stays empty and nothing is
    // thrown.
    Node not_object{Node::Kind::Outbound, Doc::array()};
    not_object.insert("k", 1);
    EXPECT_EQ(not_object.value, Doc::array());
}

}  // namespace
}  // namespace kavrel::singbox
