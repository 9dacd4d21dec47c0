// Live traffic: a second engine serves each proxy kind on loopback, and a request sent to the mixed inbound
// of our local-mode document must reach a loopback HTTP server through it. The serving engine leaves from
// 127.0.0.2, and the HTTP server answers with the address it saw, so a reply proves the path.
#include <gtest/gtest.h>

#include <thread>

#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine_support.hpp"
#include "kavrel/runner/write_config.hpp"
#include "kavrel/singbox/config.hpp"
#include "kavrel/testkit/testkit.hpp"

namespace kavrel::engine_test {
namespace {

namespace fs = std::filesystem;
namespace p = model::protocol;
namespace t = model::transport;
using json::Doc;

const std::string kUuid = "bf000d23-0752-40b4-affe-68f7707a9661";

// What a case needs to write its server: ports, the certificate and generated keys.
struct ServerContext {
    std::uint16_t port = 0;
    std::uint16_t extra_port = 0;  // a second listener some servers need (the REALITY handshake target)
    KeyPair cert;
    std::pair<std::string, std::string> reality;
};

struct Kind {
    std::string name;
    // The serving engine's inbounds (or endpoint) on ctx.port.
    std::function<Doc(const ServerContext&)> server;
    // The client's proxy record pointing at 127.0.0.1:ctx.port.
    std::function<model::Proxy(const ServerContext&)> client;
    bool over_udp = false;  // QUIC servers have no TCP listener to wait for
};

Doc server_tls(const ServerContext& c, std::vector<std::string> alpn = {}) {
    Doc tls = {{"enabled", true},
               {"server_name", "localhost"},
               {"certificate_path", c.cert.certificate.string()},
               {"key_path", c.cert.key.string()}};
    if (!alpn.empty()) tls["alpn"] = alpn;
    return tls;
}

model::Tls client_tls(std::vector<std::string> alpn = {}) {
    model::Tls tls;
    tls.server_name = "localhost";
    tls.insecure = true;
    tls.alpn = std::move(alpn);
    return tls;
}

Doc inbound(std::string type, const ServerContext& c, Doc extra) {
    Doc in = {{"type", std::move(type)}, {"tag", "in"}, {"listen", "127.0.0.1"}, {"listen_port", c.port}};
    in.update(extra);
    return Doc::array({in});
}

model::Proxy at(const ServerContext& c, std::string name, model::Protocol protocol) {
    return model::Proxy{std::move(name), "127.0.0.1", c.port, std::move(protocol)};
}

std::vector<Kind> kinds() {
    return {
        {"http",
         [](auto& c) {
             return inbound("http", c, {{"users", {{{"username", "u"}, {"password", "p w"}}}}});
         },
         [](auto& c) {
             return at(c, "http", p::Http{"u", "p w", std::nullopt});
         }},
        {"https",
         [](auto& c) {
             return inbound("http", c,
                            {{"users", {{{"username", "u"}, {"password", "p"}}}}, {"tls", server_tls(c)}});
         },
         [](auto& c) {
             return at(c, "https", p::Http{"u", "p", client_tls()});
         }},
        {"socks5",
         [](auto& c) {
             return inbound("socks", c, {{"users", {{{"username", "u"}, {"password", "p"}}}}});
         },
         [](auto& c) {
             return at(c, "socks5", p::Socks5{"u", "p"});
         }},
        {"shadowsocks",
         [](auto& c) {
             return inbound("shadowsocks", c, {{"method", "chacha20-ietf-poly1305"}, {"password", "secret"}});
         },
         [](auto& c) {
             return at(c, "ss",
                       p::Shadowsocks{"chacha20-ietf-poly1305", "secret", std::nullopt, std::nullopt});
         }},
        {"vmess_ws_early_data",
         [](auto& c) {
             return inbound("vmess", c,
                            {{"users", {{{"uuid", kUuid}, {"alterId", 0}}}},
                             {"transport",
                              {{"type", "ws"},
                               {"path", "/ws"},
                               {"max_early_data", 2048},
                               {"early_data_header_name", "Sec-WebSocket-Protocol"}}}});
         },
         [](auto& c) {
             return at(
                 c, "vmess",
                 p::Vmess{kUuid, 0, "", model::Transport{t::Ws{"/ws?ed=2048", "localhost"}}, std::nullopt});
         }},
        {"vmess_http_tls",
         [](auto& c) {
             return inbound("vmess", c,
                            {{"users", {{{"uuid", kUuid}, {"alterId", 0}}}},
                             {"transport", {{"type", "http"}, {"path", "/h"}}},
                             {"tls", server_tls(c)}});
         },
         [](auto& c) {
             return at(c, "vmess-h2",
                       p::Vmess{kUuid, 0, "aes-128-gcm", model::Transport{t::Http{"/h", {"localhost"}}},
                                client_tls()});
         }},
        {"vless_grpc_tls",
         [](auto& c) {
             return inbound("vless", c,
                            {{"users", {{{"uuid", kUuid}}}},
                             {"transport", {{"type", "grpc"}, {"service_name", "svc"}}},
                             {"tls", server_tls(c)}});
         },
         [](auto& c) {
             return at(c, "vless-grpc",
                       p::Vless{kUuid, std::nullopt, model::Transport{t::Grpc{"svc"}}, client_tls()});
         }},
        {"vless_vision_reality",
         [](auto& c) {
             Doc reality_tls = {{"enabled", true},
                                {"server_name", "localhost"},
                                {"reality",
                                 {{"enabled", true},
                                  {"handshake", {{"server", "127.0.0.1"}, {"server_port", c.extra_port}}},
                                  {"private_key", c.reality.first},
                                  {"short_id", {"0123abcd"}}}}};
             Doc ins = inbound(
                 "vless", c,
                 {{"users", {{{"uuid", kUuid}, {"flow", "xtls-rprx-vision"}}}}, {"tls", reality_tls}});
             // The handshake target: any TLS 1.3 server.
             ins.push_back({{"type", "http"},
                            {"tag", "handshake"},
                            {"listen", "127.0.0.1"},
                            {"listen_port", c.extra_port},
                            {"tls", server_tls(c)}});
             return ins;
         },
         [](auto& c) {
             model::Tls tls;
             tls.server_name = "localhost";
             tls.reality = model::Reality{c.reality.second, "0123abcd"};
             return at(c, "vless-reality", p::Vless{kUuid, "xtls-rprx-vision", std::nullopt, tls});
         }},
        {"trojan_ws",
         [](auto& c) {
             return inbound("trojan", c,
                            {{"users", {{{"password", "pw"}}}},
                             {"transport", {{"type", "ws"}, {"path", "/t"}}},
                             {"tls", server_tls(c)}});
         },
         [](auto& c) {
             return at(c, "trojan",
                       p::Trojan{"pw", model::Transport{t::Ws{"/t", "localhost"}}, client_tls()});
         }},
        {"vless_httpupgrade",
         [](auto& c) {
             return inbound(
                 "vless", c,
                 {{"users", {{{"uuid", kUuid}}}}, {"transport", {{"type", "httpupgrade"}, {"path", "/u"}}}});
         },
         [](auto& c) {
             return at(c, "vless-upgrade",
                       p::Vless{kUuid, std::nullopt, model::Transport{t::HttpUpgrade{"/u", "localhost"}},
                                std::nullopt});
         }},
        {"trojan_tls",
         [](auto& c) {
             return inbound("trojan", c, {{"users", {{{"password", "pw"}}}}, {"tls", server_tls(c)}});
         },
         [](auto& c) {
             return at(c, "trojan", p::Trojan{"pw", std::nullopt, client_tls()});
         }},
        {"hysteria2_salamander",
         [](auto& c) {
             return inbound("hysteria2", c,
                            {{"users", {{{"password", "pw"}}}},
                             {"obfs", {{"type", "salamander"}, {"password", "ob"}}},
                             {"tls", server_tls(c, {"h3"})}});
         },
         [](auto& c) {
             return at(c, "hy2", p::Hysteria2{"pw", "Salamander", "ob", 100, 100, client_tls({"h3"})});
         },
         true},
        {"tuic",
         [](auto& c) {
             return inbound("tuic", c,
                            {{"users", {{{"uuid", kUuid}, {"password", "pw"}}}},
                             {"congestion_control", "bbr"},
                             {"tls", server_tls(c, {"h3"})}});
         },
         [](auto& c) {
             return at(c, "tuic", p::Tuic{kUuid, "pw", "bbr", "native", client_tls({"h3"})});
         },
         true},
    };
}

// The serving engine: the case's inbounds, everything out through a direct outbound bound to 127.0.0.2.
Doc server_document(Doc inbounds) {
    return {{"log", {{"level", "warn"}}},
            {"inbounds", std::move(inbounds)},
            {"outbounds", {{{"type", "direct"}, {"tag", "out"}, {"inet4_bind_address", "127.0.0.2"}}}},
            {"route", {{"final", "out"}}}};
}

singbox::RunOptions local_options(std::uint16_t mixed, std::uint16_t clash) {
    singbox::RunOptions o;
    o.local_mode = true;
    o.apply_system_proxy = false;
    o.bypass_lan = false;  // the target is on loopback, which LAN bypass would send direct
    o.mixed_port = mixed;
    o.clash = singbox::ClashApi{clash, "4f3c2a1b4f3c2a1b4f3c2a1b4f3c2a1b"};
    return o;
}

void write(const fs::path& path, const Doc& doc) {
    std::ofstream(path) << json::dump_pretty(doc);
}

// Our own documents go to disk the way the programs write them: private, atomically.
void write_document(const fs::path& path, const Doc& doc) {
    auto written = runner::write_config(path, doc);
    if (!written) throw std::runtime_error("write_config failed");
}

class Traffic : public testing::TestWithParam<Kind> {
  protected:
    void SetUp() override {
        if (!testkit::require_engine()) return;
    }
};

TEST_P(Traffic, RequestReachesTheServerThroughTheProxy) {
    const Kind& kind = GetParam();
    testkit::TempDir dir("kavrel-traffic");
    ServerContext ctx;
    ctx.port = free_port();
    ctx.extra_port = free_port();
    ctx.cert = tls_keypair(dir.path());
    ctx.reality = reality_keypair();

    HttpServer target;
    write(dir / "server.json", server_document(kind.server(ctx)));
    ASSERT_FALSE(check(dir / "server-check.json", server_document(kind.server(ctx))));
    fs::create_directories(dir / "server");
    Engine server(dir / "server.json", dir / "server");
    if (!kind.over_udp) {
        ASSERT_TRUE(wait_for_port(ctx.port)) << server.output();
    }

    std::uint16_t mixed = free_port();
    auto doc = singbox::build_config(kind.client(ctx), local_options(mixed, free_port()));
    ASSERT_TRUE(doc) << singbox::to_text(doc.error());
    write_document(dir / "client.json", *doc);
    fs::create_directories(dir / "client");
    RunnerEngine client(dir / "client.json", dir / "client");
    ASSERT_TRUE(wait_for_port(mixed)) << client.output();

    auto reply = get_until_ok(mixed, target.port());
    ASSERT_TRUE(reply && reply->status == 200) << "client:\n"
                                               << client.output() << "\nserver:\n"
                                               << server.output();
    EXPECT_EQ(reply->body, "peer=127.0.0.2");
    // The mixed inbound speaks SOCKS5 too. Retried: the engine now and then drops a fresh stream of some
    // transports (seen with VMess over WebSocket early data and Trojan over HTTP upgrade), HTTP proxying or
    // not.
    auto socks = socks_until_ok(mixed, target.port());
    ASSERT_TRUE(socks) << "client:\n" << client.output() << "\nserver:\n" << server.output();
    EXPECT_EQ(socks->body, "peer=127.0.0.2");
    EXPECT_TRUE(client.running());
    EXPECT_TRUE(server.running());
}

INSTANTIATE_TEST_SUITE_P(Kinds, Traffic, testing::ValuesIn(kinds()),
                         [](const auto& info) { return info.param.name; });

// WireGuard's user-space stack drops packets for loopback addresses, so this one runs in a namespace of its
// own whose loopback link also holds two ordinary addresses: the target listens on 10.99.0.1 and the serving
// engine leaves from 10.99.0.2.
TEST(WireGuardTraffic, RequestReachesTheServerThroughTheTunnel) {
    if (!testkit::require_engine()) return;
    if (!testkit::can_use_netns()) GTEST_SKIP() << "network namespaces are not available";
    testkit::NetNs ns(testkit::unique_name("wg"));
    for (auto cmd : {std::vector<std::string>{"ip", "addr", "add", "10.99.0.1/32", "dev", "lo"},
                     {"ip", "addr", "add", "10.99.0.2/32", "dev", "lo"}}) {
        auto r = ns.run(cmd);
        ASSERT_EQ(r.exit_code, 0) << r.out;
    }
    testkit::TempDir dir("kavrel-wg");
    auto server_keys = wireguard_keypair();
    auto client_keys = wireguard_keypair();
    std::uint16_t wg_port = free_port();
    Doc server = {{"log", {{"level", "warn"}}},
                  {"endpoints",
                   {{{"type", "wireguard"},
                     {"tag", "wg-in"},
                     {"system", false},
                     {"address", {"10.7.0.1/24"}},
                     {"private_key", server_keys.first},
                     {"listen_port", wg_port},
                     {"peers", {{{"public_key", client_keys.second}, {"allowed_ips", {"10.7.0.2/32"}}}}}}}},
                  {"outbounds", {{{"type", "direct"}, {"tag", "out"}, {"inet4_bind_address", "10.99.0.2"}}}},
                  {"route", {{"final", "out"}}}};
    write(dir / "server.json", server);
    fs::create_directories(dir / "server");
    Engine upstream(dir / "server.json", dir / "server", ns.name());

    model::Proxy proxy{"wg", "127.0.0.1", wg_port,
                       p::WireGuard{client_keys.first,
                                    server_keys.second,
                                    std::nullopt,
                                    {"10.7.0.2/32"},
                                    1408,
                                    std::vector<std::uint8_t>{}}};
    std::uint16_t mixed = free_port();
    auto doc = singbox::build_config(proxy, local_options(mixed, free_port()));
    ASSERT_TRUE(doc) << singbox::to_text(doc.error());
    write_document(dir / "client.json", *doc);
    fs::create_directories(dir / "client");
    Engine client(dir / "client.json", dir / "client", ns.name());

    auto target = in_netns(ns.name(), [] { return std::make_unique<HttpServer>("10.99.0.1"); });
    auto reply = in_netns(ns.name(), [&] {
        std::optional<HttpReply> r;
        if (wait_for_port(mixed)) r = get_until_ok(mixed, target->port(), 15s, "10.99.0.1");
        return r;
    });
    ASSERT_TRUE(reply && reply->status == 200) << "client:\n"
                                               << client.output() << "\nserver:\n"
                                               << upstream.output();
    EXPECT_EQ(reply->body, "peer=10.99.0.2");
}

// The check document: three proxies of different kinds in one engine; each local port must leave through its
// own.
TEST(CheckDocument, EachPortLeavesThroughItsOwnProxy) {
    if (!testkit::require_engine()) return;
    testkit::TempDir dir("kavrel-check-traffic");
    std::uint16_t socks_port = free_port(), ss_port = free_port(), vmess_port = free_port();
    Doc server = {{"log", {{"level", "warn"}}},
                  {"inbounds",
                   {{{"type", "socks"},
                     {"tag", "in-socks"},
                     {"listen", "127.0.0.1"},
                     {"listen_port", socks_port},
                     {"users", {{{"username", "a"}, {"password", "b"}}}}},
                    {{"type", "shadowsocks"},
                     {"tag", "in-ss"},
                     {"listen", "127.0.0.1"},
                     {"listen_port", ss_port},
                     {"method", "aes-256-gcm"},
                     {"password", "pw"}},
                    {{"type", "vmess"},
                     {"tag", "in-vmess"},
                     {"listen", "127.0.0.1"},
                     {"listen_port", vmess_port},
                     {"users", {{{"uuid", kUuid}, {"alterId", 0}}}}}}},
                  {"outbounds",
                   {{{"type", "direct"}, {"tag", "via-socks"}, {"inet4_bind_address", "127.0.0.2"}},
                    {{"type", "direct"}, {"tag", "via-ss"}, {"inet4_bind_address", "127.0.0.3"}},
                    {{"type", "direct"}, {"tag", "via-vmess"}, {"inet4_bind_address", "127.0.0.4"}}}},
                  {"route",
                   {{"rules",
                     {{{"inbound", {"in-socks"}}, {"action", "route"}, {"outbound", "via-socks"}},
                      {{"inbound", {"in-ss"}}, {"action", "route"}, {"outbound", "via-ss"}},
                      {{"inbound", {"in-vmess"}}, {"action", "route"}, {"outbound", "via-vmess"}}}},
                    {"final", "via-socks"}}}};
    write(dir / "server.json", server);
    fs::create_directories(dir / "server");
    Engine upstreams(dir / "server.json", dir / "server");

    std::vector<std::pair<model::Proxy, std::uint16_t>> pairs = {
        {model::Proxy{"a", "127.0.0.1", socks_port, p::Socks5{"a", "b"}}, free_port()},
        {model::Proxy{"b", "127.0.0.1", ss_port,
                      p::Shadowsocks{"aes-256-gcm", "pw", std::nullopt, std::nullopt}},
         free_port()},
        {model::Proxy{"c", "127.0.0.1", vmess_port, p::Vmess{kUuid, 0, "auto", std::nullopt, std::nullopt}},
         free_port()},
    };
    auto doc = singbox::build_check_config(pairs);
    ASSERT_TRUE(doc) << singbox::to_text(doc.error());
    write(dir / "check.json", *doc);
    fs::create_directories(dir / "check");
    RunnerEngine checker(dir / "check.json", dir / "check");

    HttpServer target;
    const std::string expected[] = {"peer=127.0.0.2", "peer=127.0.0.3", "peer=127.0.0.4"};
    for (std::size_t i = 0; i < pairs.size(); ++i) {
        ASSERT_TRUE(wait_for_port(pairs[i].second)) << checker.output();
        auto reply = get_until_ok(pairs[i].second, target.port());
        ASSERT_TRUE(reply && reply->status == 200) << "port " << i << "\n"
                                                   << checker.output() << upstreams.output();
        EXPECT_EQ(reply->body, expected[i]) << "check-in-" << i;
    }
}

}  // namespace
}  // namespace kavrel::engine_test

namespace kavrel::engine_test {
namespace {

// Program rules match the program behind a connection by its file name; this test program makes the
// connections itself. The serving engine leaves from 127.0.0.2, a direct connection comes from 127.0.0.1.
TEST(AppRule, MatchesThisProgramByItsFileName) {
    if (!testkit::require_engine()) return;
    struct Case {
        std::string app;
        std::string seen;
    };
    const Case cases[] = {{"engine_traffic_tests", "peer=127.0.0.1"},
                          {"engine_traffic_test", "peer=127.0.0.2"},
                          {"traffic_tests", "peer=127.0.0.2"}};
    testkit::TempDir dir("kavrel-app-rule");
    std::uint16_t socks_port = free_port();
    Doc server = server_document(Doc::array(
        {Doc{{"type", "socks"}, {"tag", "in"}, {"listen", "127.0.0.1"}, {"listen_port", socks_port}}}));
    write(dir / "server.json", server);
    fs::create_directories(dir / "server");
    Engine upstream(dir / "server.json", dir / "server");
    ASSERT_TRUE(wait_for_port(socks_port)) << upstream.output();
    HttpServer target;
    for (const auto& c : cases) {
        auto options = local_options(free_port(), free_port());
        options.routing.rules = {
            model::RouteRule{"r", true, model::RuleKind::App, c.app, model::RuleAction::Direct}};
        auto doc = singbox::build_config(model::Proxy{"s", "127.0.0.1", socks_port, p::Socks5{}}, options);
        ASSERT_TRUE(doc) << singbox::to_text(doc.error());
        fs::path folder = dir / c.app;
        fs::create_directories(folder);
        write_document(folder / "client.json", *doc);
        RunnerEngine client(folder / "client.json", folder);
        ASSERT_TRUE(wait_for_port(options.mixed_port)) << client.output();
        auto reply = get_until_ok(options.mixed_port, target.port());
        ASSERT_TRUE(reply && reply->status == 200) << client.output();
        EXPECT_EQ(reply->body, c.seen) << c.app << "\n" << client.output();
    }
}

// A ".exe" rule is stored lower-cased, so it matches the program's file whatever its case; other names are
// matched as spelt. A copy of curl named "Fetch.EXE" makes the request.
TEST(AppRule, ExeNamesMatchInAnyCase) {
    if (!testkit::require_engine()) return;
    testkit::TempDir dir("kavrel-exe-rule");
    fs::copy_file("/usr/bin/curl", dir / "Fetch.EXE");
    std::uint16_t socks_port = free_port();
    Doc server = server_document(Doc::array(
        {Doc{{"type", "socks"}, {"tag", "in"}, {"listen", "127.0.0.1"}, {"listen_port", socks_port}}}));
    write(dir / "server.json", server);
    fs::create_directories(dir / "server");
    Engine upstream(dir / "server.json", dir / "server");
    ASSERT_TRUE(wait_for_port(socks_port)) << upstream.output();
    HttpServer target;
    struct Case {
        std::string app;
        std::string seen;
    };
    for (const Case& c : {Case{"FETCH.exe", "peer=127.0.0.1"}, Case{"Fetch.EXE", "peer=127.0.0.1"},
                          Case{"fetch", "peer=127.0.0.2"}}) {
        auto options = local_options(free_port(), free_port());
        options.routing.rules = {
            model::RouteRule{"r", true, model::RuleKind::App, c.app, model::RuleAction::Direct}};
        auto doc = singbox::build_config(model::Proxy{"s", "127.0.0.1", socks_port, p::Socks5{}}, options);
        ASSERT_TRUE(doc) << singbox::to_text(doc.error());
        fs::path folder = dir / ("client-" + c.app);
        fs::create_directories(folder);
        write_document(folder / "client.json", *doc);
        RunnerEngine client(folder / "client.json", folder);
        ASSERT_TRUE(wait_for_port(options.mixed_port)) << client.output();
        std::string body;
        for (int attempt = 0; attempt < 20 && body.empty(); ++attempt) {
            auto r = testkit::run({(dir / "Fetch.EXE").string(), "-s", "--max-time", "5", "--noproxy", "",
                                   "--proxy", "http://127.0.0.1:" + std::to_string(options.mixed_port),
                                   "http://127.0.0.1:" + std::to_string(target.port()) + "/"});
            if (r.exit_code == 0)
                body = r.out;
            else
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        EXPECT_EQ(body, c.seen) << c.app << "\n" << client.output();
    }
}

// The running connection document serves its Clash API only to holders of its secret.
TEST(ClashApi, AnswersWithTheSecretAndRefusesWithout) {
    if (!testkit::require_engine()) return;
    testkit::TempDir dir("kavrel-clash");
    std::uint16_t clash = free_port();
    auto options = local_options(free_port(), clash);
    auto doc = singbox::build_config(model::Proxy{"s", "127.0.0.1", free_port(), p::Socks5{}}, options);
    ASSERT_TRUE(doc) << singbox::to_text(doc.error());
    write_document(dir / "client.json", *doc);
    RunnerEngine engine(dir / "client.json", dir.path());
    ASSERT_TRUE(wait_for_port(clash)) << engine.output();

    const std::string& secret = options.clash->secret;
    auto ok = http_get(clash, "/connections", {"Authorization: Bearer " + secret});
    ASSERT_TRUE(ok);
    EXPECT_EQ(ok->status, 200) << ok->body;
    auto body = Doc::parse(ok->body, nullptr, false);
    ASSERT_FALSE(body.is_discarded()) << ok->body;
    EXPECT_TRUE(body.contains("connections")) << ok->body;

    struct Refused {
        std::string name;
        std::vector<std::string> headers;
    };
    const Refused refused[] = {
        {"wrong secret", {"Authorization: Bearer " + secret.substr(1) + "0"}},
        {"no secret", {}},
        {"empty bearer", {"Authorization: Bearer "}},
    };
    for (const auto& r : refused) {
        auto reply = http_get(clash, "/connections", r.headers);
        ASSERT_TRUE(reply) << r.name;
        EXPECT_EQ(reply->status, 401) << r.name << ": " << reply->body;
    }
}

}  // namespace
}  // namespace kavrel::engine_test
