// Whole-machine mode end to end: the TUN document runs in a namespace of its own, and a plain connection made
// there (no proxy settings at all) is captured by the adapter and carried by the proxy into a second
// namespace.
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "engine_support.hpp"
#include "kavrel/runner/write_config.hpp"
#include "kavrel/singbox/config.hpp"
#include "kavrel/testkit/testkit.hpp"

namespace kavrel::engine_test {
namespace {

namespace fs = std::filesystem;
using json::Doc;

void write(const fs::path& path, const Doc& doc) {
    std::ofstream(path) << json::dump_pretty(doc);
}

// Our own documents go to disk the way the programs write them: private, atomically.
void write_document(const fs::path& path, const Doc& doc) {
    auto written = runner::write_config(path, doc);
    if (!written) throw std::runtime_error("write_config failed");
}

void must(const testkit::CommandResult& r) {
    if (r.exit_code != 0) throw std::runtime_error(r.out);
}

// Client namespace 10.88.0.1 and far namespace 10.88.0.2 (also 10.99.0.2), joined by a veth pair; the far
// side holds the proxy and the web server.
class WholeMachine : public testing::Test {
  protected:
    void SetUp() override {
        if (!testkit::require_engine()) return;
        if (!testkit::can_use_netns()) GTEST_SKIP() << "network namespaces are not available";
        client_ = std::make_unique<testkit::NetNs>(testkit::unique_name("tunc"));
        far_ = std::make_unique<testkit::NetNs>(testkit::unique_name("tunf"));
        testkit::link_veth(*client_, "va", "10.88.0.1/24", *far_, "vb", "10.88.0.2/24");
        must(client_->run({"ip", "route", "add", "default", "via", "10.88.0.2"}));
        // The engine leaves on-link subnets to the main table, so the web server sits one hop away.
        must(far_->run({"ip", "addr", "add", "10.99.0.2/32", "dev", "lo"}));
    }

    std::unique_ptr<testkit::NetNs> client_, far_;
};

struct Route {
    std::string name;
    bool bypass_lan = false;
    model::RouteMode mode = model::RouteMode::All;
    std::vector<model::RouteRule> rules;
    std::optional<std::string> seen;  // what the web server reports; nullopt: the connection is refused
};

class WholeMachineRoutes : public WholeMachine, public testing::WithParamInterface<Route> {};

model::RouteRule ip_rule(std::string value, model::RuleAction action) {
    return model::RouteRule{"r", true, model::RuleKind::Ip, std::move(value), action};
}

// Directly the web server sees 10.88.0.1; through the proxy it sees the proxy's bound address 10.88.0.2.
TEST_P(WholeMachineRoutes, PlainConnectionsFollowTheRoutingPlan) {
    const Route& route = GetParam();
    testkit::TempDir dir("kavrel-tun");
    std::uint16_t proxy_port = free_port();
    Doc server = {{"log", {{"level", "warn"}}},
                  {"inbounds",
                   {{{"type", "socks"},
                     {"tag", "in"},
                     {"listen", "10.88.0.2"},
                     {"listen_port", proxy_port},
                     {"users", {{{"username", "u"}, {"password", "p"}}}}}}},
                  {"outbounds", {{{"type", "direct"}, {"tag", "out"}, {"inet4_bind_address", "10.88.0.2"}}}},
                  {"route", {{"final", "out"}}}};
    write(dir / "server.json", server);
    fs::create_directories(dir / "server");
    Engine upstream(dir / "server.json", dir / "server", far_->name());
    auto target = in_netns(far_->name(), [] { return std::make_unique<HttpServer>("10.99.0.2"); });

    singbox::RunOptions options;
    options.tun_interface = "Kavrel-tun_0123";  // the longest name Linux takes
    options.bypass_lan = route.bypass_lan;
    options.routing.mode = route.mode;
    options.routing.rules = route.rules;
    options.mixed_port = free_port();
    options.clash = singbox::ClashApi{free_port(), "00112233445566778899aabbccddeeff"};
    auto doc = singbox::build_config(
        model::Proxy{"far", "10.88.0.2", proxy_port, model::protocol::Socks5{"u", "p"}}, options);
    ASSERT_TRUE(doc) << singbox::to_text(doc.error());
    write_document(dir / "client.json", *doc);
    fs::create_directories(dir / "client");
    Engine client(dir / "client.json", dir / "client", client_->name());

    // The adapter appears under its name, then the engine's routing rules.
    auto deadline = std::chrono::steady_clock::now() + 10s;
    auto ready = [&] {
        return client_->run({"ip", "link", "show", "Kavrel-tun_0123"}).exit_code == 0 &&
               client_->run({"ip", "rule"}).out.find("lookup 2022") != std::string::npos;
    };
    while (!ready() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(50ms);
    ASSERT_TRUE(ready()) << client.output();

    auto reply = in_netns(client_->name(), [&] {
        std::optional<HttpReply> r;
        auto until = std::chrono::steady_clock::now() + (route.seen ? 15s : 2s);
        while (std::chrono::steady_clock::now() < until) {
            r = http_get(target->port(), "/", {}, "10.99.0.2");
            if (r && r->status == 200) break;
            std::this_thread::sleep_for(100ms);
        }
        return r;
    });
    if (route.seen) {
        ASSERT_TRUE(reply && reply->status == 200) << "client:\n"
                                                   << client.output() << "\nserver:\n"
                                                   << upstream.output();
        EXPECT_EQ(reply->body, *route.seen) << client.output();
    } else {
        EXPECT_FALSE(reply && reply->status == 200) << reply->body;
    }
    EXPECT_TRUE(client.running()) << client.output();
}

INSTANTIATE_TEST_SUITE_P(
    Plans, WholeMachineRoutes,
    testing::Values(Route{"everything_proxied", false, model::RouteMode::All, {}, "peer=10.88.0.2"},
                    Route{"lan_bypass", true, model::RouteMode::All, {}, "peer=10.88.0.1"},
                    Route{"rule_direct",
                          false,
                          model::RouteMode::All,
                          {ip_rule("10.99.0.0/24", model::RuleAction::Direct)},
                          "peer=10.88.0.1"},
                    Route{"rule_block",
                          false,
                          model::RouteMode::All,
                          {ip_rule("10.99.0.2", model::RuleAction::Block)},
                          std::nullopt},
                    Route{"rules_only_match",
                          false,
                          model::RouteMode::RulesOnly,
                          {ip_rule("10.99.0.2", model::RuleAction::Proxy)},
                          "peer=10.88.0.2"},
                    Route{"rules_only_miss",
                          false,
                          model::RouteMode::RulesOnly,
                          {ip_rule("192.0.2.1", model::RuleAction::Proxy)},
                          "peer=10.88.0.1"}),
    [](const auto& info) { return info.param.name; });

// Fake-IP DNS in whole-machine mode: a program's lookup is answered from the fake-IP range, and a connection
// to that address reaches the name behind it through the proxy, although the engine refuses its own ranges as
// addresses (the proxy's side resolves the name).
TEST_F(WholeMachine, AFakeAddressLeadsThroughTheProxyToItsName) {
    testkit::TempDir dir("kavrel-tun-fake");
    const std::string name = "web.kavrel.test";
    std::uint16_t proxy_port = free_port();
    Doc server = {
        {"log", {{"level", "warn"}}},
        {"dns",
         {{"servers", {{{"type", "hosts"}, {"tag", "hosts"}, {"predefined", {{name, "10.99.0.2"}}}}}}}},
        {"inbounds",
         {{{"type", "socks"}, {"tag", "in"}, {"listen", "10.88.0.2"}, {"listen_port", proxy_port}}}},
        {"outbounds", {{{"type", "direct"}, {"tag", "out"}, {"inet4_bind_address", "10.88.0.2"}}}},
        {"route", {{"final", "out"}, {"default_domain_resolver", "hosts"}}}};
    write(dir / "server.json", server);
    fs::create_directories(dir / "server");
    Engine upstream(dir / "server.json", dir / "server", far_->name());
    auto target = in_netns(far_->name(), [] { return std::make_unique<HttpServer>("10.99.0.2"); });

    singbox::RunOptions options;
    options.tun_interface = "Kavrel";
    options.fake_ip = true;
    options.bypass_lan = false;
    options.mixed_port = free_port();
    auto doc = singbox::build_config(model::Proxy{"far", "10.88.0.2", proxy_port, model::protocol::Socks5{}},
                                     options);
    ASSERT_TRUE(doc) << singbox::to_text(doc.error());
    write_document(dir / "client.json", *doc);
    fs::create_directories(dir / "client");
    Engine client(dir / "client.json", dir / "client", client_->name());
    auto deadline = std::chrono::steady_clock::now() + 10s;
    auto ready = [&] { return client_->run({"ip", "rule"}).out.find("lookup 2022") != std::string::npos; };
    while (!ready() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(50ms);
    ASSERT_TRUE(ready()) << client.output();

    // Any resolver beyond the link: the engine takes the question over.
    auto fake = in_netns(client_->name(), [&] {
        std::optional<std::string> a;
        for (int i = 0; i < 50 && !a; ++i) {
            a = resolve_a("10.99.0.53", name);
            if (!a) std::this_thread::sleep_for(100ms);
        }
        return a;
    });
    ASSERT_TRUE(fake) << client.output();
    EXPECT_TRUE(fake->starts_with("198.18.") || fake->starts_with("198.19.")) << *fake;

    auto reply = in_netns(client_->name(), [&] {
        std::optional<HttpReply> r;
        for (int i = 0; i < 50 && !(r && r->status == 200); ++i) {
            r = http_get(target->port(), "/", {}, *fake);
            if (!(r && r->status == 200)) std::this_thread::sleep_for(100ms);
        }
        return r;
    });
    ASSERT_TRUE(reply && reply->status == 200) << "client:\n"
                                               << client.output() << "\nserver:\n"
                                               << upstream.output();
    EXPECT_EQ(reply->body, "peer=10.88.0.2");
}

}  // namespace
}  // namespace kavrel::engine_test
