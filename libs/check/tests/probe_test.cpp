// The probe against loopback stand-ins: proxies with and without credentials, refusals, silence, the latency
// endpoint and the three exit-IP services in their good and failing shapes.
#include <gtest/gtest.h>

#include <chrono>

#include "kavrel/check/probe.hpp"
#include "kavrel/rt/runtime.hpp"
#include "kavrel/rt/timeout.hpp"
#include "kavrel/testkit/probe_services.hpp"
#include "kavrel/testkit/proxy_servers.hpp"
#include "kavrel/testkit/sockets.hpp"

namespace kavrel::check {
namespace error {
void PrintTo(const Protocol& p, std::ostream* os) {
    *os << "Protocol: " << p.text;
}
}  // namespace error
namespace {

using namespace std::chrono_literals;
using testkit::ProxyKind;
using testkit::ProxyMode;
using testkit::ProxyServer;
using testkit::ProxyServerOptions;
using testkit::Reply;
namespace p = model::protocol;

NetConfig config_for(const testkit::ProbeServices& web, std::chrono::milliseconds timeout = 1500ms) {
    NetConfig c;
    c.latency_url = web.latency_url();
    c.providers = providers(web.ip_api_url(), web.ipinfo_url(), web.ipify_url());
    c.timeout = timeout;
    c.user_agent = "zovar-izivu/1.10.0";
    return c;
}

model::Proxy socks(std::uint16_t port, std::optional<std::string> user = {},
                   std::optional<std::string> pass = {}) {
    return {"s", "127.0.0.1", port, p::Socks5{std::move(user), std::move(pass)}};
}
model::Proxy http(std::uint16_t port, std::optional<std::string> user = {},
                  std::optional<std::string> pass = {}) {
    return {"h", "127.0.0.1", port, p::Http{std::move(user), std::move(pass), std::nullopt}};
}

TEST(Probe, ProxiesOfBothKinds) {
    testkit::ProbeServices web;
    ProxyServer socks_auth({ProxyKind::Socks5, "alice", "pa:ss@1", ProxyMode::Normal, "127.0.0.7"});
    ProxyServer socks_open({ProxyKind::Socks5, {}, {}, ProxyMode::Normal, "127.0.0.8"});
    ProxyServer socks_refuse({ProxyKind::Socks5, {}, {}, ProxyMode::RefuseConnect});
    ProxyServer http_auth({ProxyKind::Http, "bob", "hunter22", ProxyMode::Normal, "127.0.0.9"});
    ProxyServer http_open({ProxyKind::Http, {}, {}, ProxyMode::Normal, "127.0.0.10"});
    ProxyServer silent({ProxyKind::Socks5, {}, {}, ProxyMode::Silent});
    testkit::net::ClosedPort closed_port;
    const std::uint16_t closed = closed_port.port();
    struct Case {
        std::string name;
        model::Proxy proxy;
        std::optional<std::string> exit_ip;  // alive with this exit IP
        std::optional<CheckError> error;
    };
    const Case cases[] = {
        {"socks with credentials", socks(socks_auth.port(), "alice", "pa:ss@1"), "127.0.0.7", {}},
        {"socks without credentials", socks(socks_open.port()), "127.0.0.8", {}},
        {"socks wrong password", socks(socks_auth.port(), "alice", "nope"), {}, error::Auth{}},
        {"socks missing credentials", socks(socks_auth.port()), {}, error::Auth{}},
        {"socks refuses",
         socks(socks_refuse.port()),
         {},
         error::Protocol{"proxy SOCKS không cho phép kết nối"}},
        {"http with credentials", http(http_auth.port(), "bob", "hunter22"), "127.0.0.9", {}},
        {"http without credentials", http(http_open.port()), "127.0.0.10", {}},
        {"http wrong password", http(http_auth.port(), "bob", "hunter23"), {}, error::Auth{}},
        {"silent", socks(silent.port()), {}, error::Timeout{}},
        {"nothing listens", http(closed), {}, error::Connect{}},
        {"needs the engine",
         {"v", "127.0.0.1", 1, p::Vmess{"uuid", 0, "auto", {}, {}}},
         {},
         error::NeedsCore{}},
        {"bad server",
         {"b", "a b", 1, p::Socks5{}},
         {},
         error::Protocol{"địa chỉ máy chủ proxy không hợp lệ"}},
        {"port zero",
         {"b", "127.0.0.1", 0, p::Socks5{}},
         {},
         error::Protocol{"địa chỉ máy chủ proxy không hợp lệ"}},
    };
    rt::Runtime runtime;
    Prober prober(config_for(web), runtime);
    for (const auto& c : cases) {
        ProbeReport r = runtime.block_on(prober.check_direct(c.proxy));
        EXPECT_EQ(r.alive, c.exit_ip.has_value()) << c.name;
        EXPECT_EQ(r.exit_ip, c.exit_ip) << c.name;
        EXPECT_EQ(r.error, c.error) << c.name;
        EXPECT_EQ(r.latency_ms.has_value(), r.alive) << c.name;
        if (c.exit_ip) {
            EXPECT_EQ(r.country_code, testkit::country_for(*c.exit_ip)) << c.name;
            EXPECT_EQ(r.org, "Loop ISP");
            EXPECT_EQ(r.hosting, true);
        }
    }
    // Only ip-api was asked when it answered.
    EXPECT_EQ(web.served("/json/"), 4u);
    EXPECT_EQ(web.served("/json?"), 0u);
}

TEST(Probe, TunnelRefusedAndLatencyStatus) {
    testkit::ProbeServices web;
    ProxyServer refuse({ProxyKind::Http, {}, {}, ProxyMode::RefuseConnect});
    ProxyServer open(ProxyServerOptions{});
    rt::Runtime runtime;
    NetConfig c = config_for(web);
    c.latency_url = "https://127.0.0.1:" + std::to_string(web.port()) + "/generate_204";
    EXPECT_EQ(runtime.block_on(Prober(c, runtime).check_direct(http(refuse.port()))).error,
              CheckError(error::Protocol{"proxy từ chối mở đường hầm CONNECT"}));
    web.latency_status = 500;
    EXPECT_EQ(runtime.block_on(Prober(config_for(web), runtime).check_direct(http(open.port()))).error,
              CheckError(error::Protocol{"URL đo độ trễ trả mã HTTP 500"}));
    web.latency_status = 407;
    EXPECT_EQ(runtime.block_on(Prober(config_for(web), runtime).check_direct(http(open.port()))).error,
              CheckError(error::Auth{}));
    web.latency_status = 200;
    web.delay_ms = 120;
    auto slow = runtime.block_on(Prober(config_for(web), runtime).check_direct(http(open.port())));
    EXPECT_TRUE(slow.alive);
    EXPECT_GE(*slow.latency_ms, 120u);
}

TEST(Probe, RedirectsAndLongBodies) {
    testkit::ProbeServices web;
    ProxyServer open({ProxyKind::Socks5, {}, {}, ProxyMode::Normal, "127.0.0.13"});
    rt::Runtime runtime;
    struct Case {
        std::string path;
        std::optional<CheckError> error;
    };
    const Case cases[] = {
        {"/hop/1", {}},
        {"/hop/2", {}},  // three redirects
        {"/hop/3", error::Protocol{"URL đo độ trễ trả mã HTTP 301"}},
        {"/away", error::Protocol{"URL đo độ trễ trả mã HTTP 302"}},
        {"/big", {}},
    };
    for (const auto& c : cases) {
        NetConfig config = config_for(web);
        config.latency_url = web.base() + c.path;
        auto r = runtime.block_on(Prober(config, runtime).check_direct(socks(open.port())));
        EXPECT_EQ(r.alive, !c.error.has_value()) << c.path;
        EXPECT_EQ(r.error, c.error) << c.path;
        if (!c.error) {
            EXPECT_EQ(r.exit_ip, "127.0.0.13") << c.path;
        }
    }
}

TEST(Probe, ProviderFallbackAndLastError) {
    testkit::ProbeServices web;
    ProxyServer open({ProxyKind::Socks5, {}, {}, ProxyMode::Normal, "127.0.0.11"});
    rt::Runtime runtime;
    struct Case {
        Reply ip_api, ipinfo, ipify;
        std::optional<std::string> exit_ip;
        std::optional<CheckError> error;
    };
    const Case cases[] = {
        {Reply::Oversized, Reply::Good, Reply::Good, "127.0.0.11", {}},
        {Reply::Failing, Reply::Failing, Reply::Good, "127.0.0.11", {}},
        {Reply::Failing,
         Reply::Slow,
         Reply::Failing,
         {},
         error::Protocol{"không tra được IP ra: ipify trả mã HTTP 503"}},
        {Reply::Failing, Reply::Failing, Reply::Slow, {}, error::Timeout{}},
        {Reply::Failing,
         Reply::Failing,
         Reply::Oversized,
         {},
         error::Protocol{"không tra được IP ra: ipify trả về không phải JSON"}},
    };
    for (const auto& c : cases) {
        web.ip_api = c.ip_api;
        web.ipinfo = c.ipinfo;
        web.ipify = c.ipify;
        auto r = runtime.block_on(Prober(config_for(web, 800ms), runtime).check_direct(socks(open.port())));
        EXPECT_TRUE(r.alive);
        EXPECT_TRUE(r.latency_ms);
        EXPECT_EQ(r.exit_ip, c.exit_ip);
        EXPECT_EQ(r.error, c.error);
    }
}

TEST(Probe, CancellingStopsAtOnce) {
    testkit::ProbeServices web;
    ProxyServer silent({ProxyKind::Socks5, {}, {}, ProxyMode::Silent});
    rt::Runtime runtime;
    Prober prober(config_for(web, 30s), runtime);
    auto started = std::chrono::steady_clock::now();
    auto r = runtime.block_on(rt::with_timeout(prober.check_direct(socks(silent.port())), 200ms));
    EXPECT_FALSE(r.has_value());
    EXPECT_LT(std::chrono::steady_clock::now() - started, 2s);
}

TEST(Probe, ThroughLocalSocks) {
    testkit::ProbeServices web;
    ProxyServer local({ProxyKind::Socks5, {}, {}, ProxyMode::Normal, "127.0.0.12"});
    rt::Runtime runtime;
    auto r = runtime.block_on(
        Prober(config_for(web), runtime)
            .check_via_socks(asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), local.port())));
    EXPECT_TRUE(r.alive);
    EXPECT_EQ(r.exit_ip, "127.0.0.12");
}

TEST(ProbeParts, SecretsServerCheckLatency) {
    // The user name too, as every other masking takes it; the spellings pass finds "p%40ss".
    using model::protocol::Http;
    using model::protocol::Socks5;
    EXPECT_EQ(direct_secrets(Http{.username = "u", .password = "p@ss", .tls = {}}),
              (ProbeSecrets{"dTpwQHNz", "p@ss", "u"}));
    EXPECT_EQ(direct_secrets(Socks5{.username = {}, .password = "pw"}), (ProbeSecrets{"OnB3", "pw"}));
    EXPECT_EQ(direct_secrets(Http{.username = "u", .password = "", .tls = {}}), ProbeSecrets{"u"});
    EXPECT_EQ(direct_secrets(Socks5{.username = "alice", .password = {}}), ProbeSecrets{"alice"});
    EXPECT_EQ(direct_secrets(Socks5{}), ProbeSecrets{});
    struct Server {
        std::string server;
        std::uint16_t port;
        bool ok;
    };
    const Server servers[] = {
        {std::string(253, 'a'), 1, true},
        {std::string(254, 'a'), 1, false},
        {"a@b", 1, false},
        {"a b", 1, false},
        {"a\tb", 1, false},
        {"a/b", 1, false},
        {"[::1]", 1, false},
        {"::1", 1, true},
        {"h", 0, false},
        {"", 1, false},
        {"a%b", 1, false},
        {"a\u00a0b", 1, false},
        {"máy.vn", 1, true},
    };
    for (const auto& s : servers) EXPECT_EQ(valid_server(s.server, s.port), s.ok) << s.server;
    using std::chrono::microseconds;
    EXPECT_EQ(latency_ms(microseconds(1999)), 1u);
    EXPECT_EQ(latency_ms(std::chrono::hours(24 * 365 * 200)), 4294967295u);
    EXPECT_EQ(latency_ms(-microseconds(5)), 0u);
}

}  // namespace
}  // namespace kavrel::check
