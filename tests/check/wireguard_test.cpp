// A check run over a WireGuard proxy. WireGuard's user-space stack drops packets for loopback addresses, so
// the test moves into a namespace whose loopback link also holds two ordinary addresses: the stand-in web
// services listen on 10.99.0.1 and the serving engine leaves from 10.99.0.2.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "check_support.hpp"
#include "harness.hpp"
#include "kavrel/json/writer.hpp"
#include "kavrel/rt/runtime.hpp"
#include "kavrel/runner/sing_box.hpp"
#include "kavrel/testkit/probe_services.hpp"
#include "kavrel/testkit/proxy_farm.hpp"
#include "kavrel/testkit/testkit.hpp"

namespace kavrel::commands::test {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Runs the engine's own key generator and returns the private key first, the public key second. 12
// and 11 are the lengths of the two prefixes with their trailing space. A missing line leaves its
// half empty.
std::pair<std::string, std::string> wg_keys(const fs::path& sing_box) {
    auto r = testkit::run({sing_box.string(), "generate", "wg-keypair"});
    std::string priv, pub, line;
    std::istringstream in(r.out);
    while (std::getline(in, line)) {
        if (line.starts_with("PrivateKey: ")) priv = line.substr(12);
        if (line.starts_with("PublicKey: ")) pub = line.substr(11);
    }
    return {priv, pub};
}

// Moves the calling thread (and every thread it starts afterwards) into a namespace, and back.
class Inside {
  public:
    // home_ is opened in the initializer, before setns, so it still refers to the old namespace
    // when the destructor goes back.
    explicit Inside(const std::string& name) : home_(::open("/proc/self/ns/net", O_RDONLY | O_CLOEXEC)) {
        int fd = ::open(("/run/netns/" + name).c_str(), O_RDONLY | O_CLOEXEC);
        entered_ = fd >= 0 && ::setns(fd, CLONE_NEWNET) == 0;
        if (fd >= 0) ::close(fd);
    }
    ~Inside() {
        ::setns(home_, CLONE_NEWNET);
        ::close(home_);
    }
    bool entered() const { return entered_; }

  private:
    int home_;
    bool entered_ = false;
};

// Returns void because gtest's ASSERT macros leave the function with a plain return.
void check_in(const std::string& ns) {
    auto sing_box = *testkit::sing_box_path();
    // Declared before the runtime, the servers and the harness, so it is destroyed after them and
    // they end while the thread is still inside.
    Inside inside(ns);
    ASSERT_TRUE(inside.entered());
    testkit::TempDir dir("kavrel-wg-check");
    auto server_keys = wg_keys(sing_box);
    auto client_keys = wg_keys(sing_box);
    // Asked for after the move, since ports belong to a namespace: one that is free outside says
    // nothing about this one.
    const std::uint16_t wg_port = testkit::free_tcp_udp_port();
    json::Doc server = {
        {"log", {{"level", "error"}}},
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
    // The temporary stream closes at the end of this statement, so the file is complete before the
    // engine reads it.
    std::ofstream(dir / "server.json") << json::dump_pretty(server);
    rt::Runtime engine_rt;
    auto upstream = engine_rt.block_on(runner::SingBox::spawn(sing_box, dir / "server.json", dir.path()));
    ASSERT_TRUE(upstream) << upstream.error().text();

    testkit::ProbeServices web("10.99.0.1");
    testkit::TempDir install("kavrel-install");
    fs::create_symlink(sing_box, install / "sing-box");
    core::CoreConfig config;
    config.version = "1.10.0";
    config.latency_url = web.latency_url();
    config.ip_api_url = web.ip_api_url();
    config.ipinfo_url = web.ipinfo_url();
    config.ipify_url = web.ipify_url();
    config.probe_timeout = 5s;
    config.install_dir = install.path();
    auto sink = std::make_shared<RecordingSink>();
    core::CorePlatform platform;
    platform.events = sink;
    platform.net = std::make_shared<ProbeNet>(core::net_config(config));
    {
        // The harness has its own block so that it ends before the upstream engine is stopped
        // below.
        Harness h(platform, config);
        model::Proxy proxy{"wg", "127.0.0.1", wg_port,
                           model::protocol::WireGuard{client_keys.first,
                                                      server_keys.second,
                                                      std::nullopt,
                                                      {"10.7.0.2/32"},
                                                      1408,
                                                      std::vector<std::uint8_t>{}}};
        auto id = h.core().store.lock()->add(proxy, std::nullopt, std::nullopt);
        ASSERT_TRUE(id);
        ASSERT_EQ(h.call("check_proxies", "{\"ids\":[" + std::to_string(*id) + "]}"), Answer("null"));
        ASSERT_TRUE(sink->wait_done(1, 60s));
        auto events = sink->progress();
        // One proxy gives two progress events, and the result is read from the second.
        ASSERT_EQ(events.size(), 2u);
        const auto& item = *events[1].item;
        EXPECT_TRUE(item.alive) << item.error.value_or("");
        // The web services see the upstream's bind address as the peer, so this value shows that
        // the request came out of the tunnel.
        EXPECT_EQ(item.exit_ip, "10.99.0.2");
        EXPECT_EQ(item.country_code, testkit::country_for("10.99.0.2"));
        // The client's private key must not leak into the event text.
        const std::string text = core::event_json(events[1]);
        EXPECT_EQ(text.find(client_keys.first), std::string::npos);
        auto row = h.core().store.lock()->get(*id);
        // Three conditions in order: the read succeeded, the row exists, and it holds a stored
        // check result.
        ASSERT_TRUE(row && *row && (*row)->check);
        EXPECT_EQ((*row)->check->exit_ip, "10.99.0.2");
    }
    engine_rt.block_on(upstream->stop(200ms));
}

TEST(CheckWireGuard, AliveThroughTheTunnelWithItsExitAddress) {
    if (!testkit::require_engine()) return;
    if (!testkit::can_use_netns()) GTEST_SKIP() << "network namespaces are not available";
    testkit::NetNs ns(testkit::unique_name("wgchk"));
    // The addresses must exist before check_in, because the web services and the outbound bind to
    // them. Only the first entry names its type; the second takes it from there.
    for (auto cmd : {std::vector<std::string>{"ip", "addr", "add", "10.99.0.1/32", "dev", "lo"},
                     {"ip", "addr", "add", "10.99.0.2/32", "dev", "lo"}}) {
        auto r = ns.run(cmd);
        ASSERT_EQ(r.exit_code, 0) << r.out;
    }
    check_in(ns.name());
}

}  // namespace
}  // namespace kavrel::commands::test
