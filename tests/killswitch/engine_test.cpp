// The kill switch around the real engine: traffic flows through the TUN interface while sing-box runs, and
// nothing at all reaches the server while sing-box is dead, coming back or stopped.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <fstream>
#include <optional>
#include <span>

#include "child.hpp"
#include "kavrel/firewall/engine_mark.hpp"
#include "kavrel/firewall/firewall.hpp"
#include "kavrel/singbox/config.hpp"
#include "kavrel/testkit/testkit.hpp"
#include "netns_probe.hpp"
#include "topology.hpp"

namespace kavrel::ks_test {
namespace {

// A TUN-mode document as small as the engine accepts, with the kill switch's mark added the way the
// service adds it.
std::string engine_document() {
    json::Doc doc = {
        {"log", {{"level", "warn"}}},
        {"inbounds",
         {{{"type", "tun"},
           {"tag", "tun-in"},
           {"interface_name", "Kavrel"},
           {"address", {"172.19.0.1/30", "fdfe:dcba:9876::1/126"}},
           {"auto_route", true},
           {"stack", "gvisor"}}}},
        {"outbounds", {{{"type", "direct"}, {"tag", "direct"}}}},
        {"route", {{"auto_detect_interface", true}, {"final", "direct"}}},
    };
    firewall::mark_engine_traffic(doc, firewall::kEngineMark);
    return json::dump(doc);
}

// sing-box running inside a namespace; killed when released.
class Engine : public Child {
  public:
    Engine(const testkit::NetNs& ns, const std::filesystem::path& config, const std::filesystem::path& log)
        : Child(ns.exec({testkit::sing_box_path()->string(), "run", "-c", config.string(), "-D",
                         config.parent_path().string(), "--disable-color"}),
                log) {}
};

std::optional<std::uint32_t> tun_in(const std::string& ns) {
    InNetNs in(ns);
    return firewall::tun_index("Kavrel");
}

struct LeakProbe {
    std::string name;
    Proto proto;
    std::string dst;
    std::uint16_t port;
};

const LeakProbe leak_probes[] = {
    {"tcp", Proto::tcp, "192.0.2.10", 8401},
    {"udp", Proto::udp, "192.0.2.10", 8402},
    {"dns", Proto::udp, "192.0.2.10", 53},
    {"dns_tcp", Proto::tcp, "192.0.2.10", 53},
    {"tcp_v6", Proto::tcp, "2001:db8:99::10", 8403},
    {"udp_v6", Proto::udp, "2001:db8:99::10", 8404},
    {"tcp_neighbour", Proto::tcp, "198.51.100.2", 8405},
};

class WithEngine : public testing::Test {
  protected:
    void SetUp() override {
        if (!testkit::can_use_netns()) GTEST_SKIP() << "needs root and network namespaces";
        if (!testkit::require_engine()) return;
        std::ofstream(dir.path() / "config.json") << engine_document();
    }

    std::unique_ptr<Engine> start_engine() {
        auto engine =
            std::make_unique<Engine>(topo.client, dir.path() / "config.json", dir.path() / "engine.log");
        bool up = wait_for([&] { return tun_in(topo.client.name()).has_value(); }, 15s);
        EXPECT_TRUE(up) << "no TUN interface; engine output: "
                        << testkit::run({"cat", (dir.path() / "engine.log").string()}).out;
        return engine;
    }

    bool passes(Proto proto, const std::string& dst, std::uint16_t port, const std::string& device = {}) {
        const bool v6 = dst.find(':') != std::string::npos;
        Fd receiver = listen_in(topo.server.name(), proto, {dst, port});
        Fd sender = sender_in(topo.client.name(), proto, v6, 0, device);
        send_probe(sender, proto, {dst, port});
        if (!received(receiver, proto, device.empty() ? 5s : 500ms)) return false;
        return answered(sender, proto, 3s);
    }

    // Sends every probe of the table from an ordinary program; returns how many packets of them reached the
    // server side, and how many probes arrived.
    std::pair<unsigned, unsigned> leak_probe_round(std::span<const LeakProbe> probes = leak_probes) {
        std::vector<std::uint16_t> ports;
        for (const auto& p : probes) ports.push_back(p.port);
        counter.reset(ports);
        std::vector<std::pair<Fd, Fd>> open;
        for (const auto& p : probes) {
            const bool v6 = p.dst.find(':') != std::string::npos;
            Fd receiver = listen_in(topo.server.name(), p.proto, {p.dst, p.port});
            Fd sender = sender_in(topo.client.name(), p.proto, v6);
            send_probe(sender, p.proto, {p.dst, p.port});
            open.emplace_back(std::move(receiver), std::move(sender));
        }
        unsigned arrived = 0;
        for (std::size_t i = 0; i < open.size(); ++i)
            if (received(open[i].first, probes[i].proto, 300ms)) ++arrived;
        return {counter.total(), arrived};
    }

    void expect_no_leak(const std::string& phase) {
        auto [packets, arrived] = leak_probe_round();
        EXPECT_EQ(packets, 0u) << phase << ": packets reached the server";
        EXPECT_EQ(arrived, 0u) << phase << ": probes got through";
    }

    // Probes to hosts inside the engine's own ranges: the TUN interface's subnets and the fake-IP ranges.
    std::vector<LeakProbe> own_range_probes() const {
        return {
            {"tcp_tunnel", Proto::tcp, topo.tunnel_v4, 8421},
            {"dns_tunnel", Proto::udp, topo.tunnel_v4, 53},
            {"udp_tunnel_v6", Proto::udp, topo.tunnel_v6, 8422},
            {"tcp_tunnel_v6", Proto::tcp, topo.tunnel_v6, 8423},
            {"tcp_fake", Proto::tcp, topo.fake_v4, 8424},
            {"udp_fake", Proto::udp, topo.fake_v4, 8427},
            {"tcp_fake_v6", Proto::tcp, topo.fake_v6, 8425},
            {"udp_fake_v6", Proto::udp, topo.fake_v6, 8426},
        };
    }

    // The document the service runs, with the kill switch's mark: no fake-IP DNS, the IPv6 and local-network
    // choices as given.
    void write_service_document(bool allow_ipv6, bool bypass_lan, bool fake_ip = false,
                                model::RouteMode mode = model::RouteMode::All) {
        singbox::RunOptions options;
        options.routing.mode = mode;
        options.tun_interface = "Kavrel";
        options.local_mode = false;
        options.allow_ipv6 = allow_ipv6;
        options.bypass_lan = bypass_lan;
        options.fake_ip = fake_ip;
        options.apply_system_proxy = false;
        auto document =
            singbox::build_config({"p", topo.server_v4, 1080, model::protocol::Socks5{}}, options);
        ASSERT_TRUE(document.has_value());
        firewall::mark_engine_traffic(*document, firewall::kEngineMark);
        std::ofstream(dir.path() / "config.json", std::ios::trunc) << json::dump(*document);
    }

    std::optional<firewall::Firewall> switch_on(bool allow_lan) {
        InNetNs in(topo.client.name());
        auto made = firewall::Firewall::create(*testkit::sing_box_path(), allow_lan);
        EXPECT_TRUE(made.has_value()) << made.error();
        if (!made) return std::nullopt;
        return std::move(*made);
    }

    testkit::TempDir dir{"kavrel-ks"};
    Topology topo;
    PacketCounter counter{topo.server.name(), topo.server_if};
};

TEST_F(WithEngine, NothingLeavesButThroughTheEngine) {
    std::optional<firewall::Firewall> fw;
    {
        InNetNs in(topo.client.name());
        auto made = firewall::Firewall::create(*testkit::sing_box_path(), false);
        ASSERT_TRUE(made.has_value()) << made.error();
        fw.emplace(std::move(*made));
    }
    // Switch on, engine starting: nothing yet.
    expect_no_leak("before the engine");

    auto engine = start_engine();
    auto tun = tun_in(topo.client.name());
    ASSERT_TRUE(tun);
    expect_no_leak("engine up, TUN not yet allowed");
    ASSERT_TRUE(in_ns(topo.client.name(), [&] { return fw->allow_tun(*tun); }).has_value());

    // Running: requests go through the TUN interface and the engine's marked connections.
    EXPECT_TRUE(passes(Proto::tcp, topo.remote_v4, 8301));
    EXPECT_TRUE(passes(Proto::udp, topo.remote_v4, 8302));
    EXPECT_TRUE(passes(Proto::tcp, topo.remote_v6, 8303));
    // A program that skips the TUN interface is stopped.
    EXPECT_FALSE(passes(Proto::tcp, topo.remote_v4, 8304, topo.client_if));
    EXPECT_FALSE(passes(Proto::udp, topo.remote_v4, 8305, topo.client_if));
    EXPECT_FALSE(passes(Proto::udp, topo.remote_v4, 53, topo.client_if));

    // Crash: the engine is killed and its TUN interface vanishes; the routes fall back to the veth.
    engine->end(SIGKILL);
    ASSERT_TRUE(wait_for([&] { return !tun_in(topo.client.name()); }, 5s));
    expect_no_leak("engine killed");

    // Restart: a new TUN interface that is not allowed yet, then allowed.
    engine = start_engine();
    auto new_tun = tun_in(topo.client.name());
    ASSERT_TRUE(new_tun);
    expect_no_leak("engine restarting");
    ASSERT_TRUE(in_ns(topo.client.name(), [&] { return fw->allow_tun(*new_tun); }).has_value());
    EXPECT_TRUE(passes(Proto::tcp, topo.remote_v4, 8306));

    // Stopped after a failure: the switch stays on until the user turns it off.
    engine->end(SIGTERM);
    ASSERT_TRUE(wait_for([&] { return !tun_in(topo.client.name()); }, 5s));
    expect_no_leak("engine stopped");

    // Off: the table goes and traffic flows directly again; the same probes now arrive, so the silence
    // above was the switch's doing.
    fw.reset();
    EXPECT_EQ(topo.client_tables(), "");
    EXPECT_TRUE(passes(Proto::tcp, topo.remote_v4, 8307));
    auto [packets, arrived] = leak_probe_round();
    EXPECT_EQ(arrived, std::size(leak_probes));
    // The counter reads packets on its own thread; give it time to catch up.
    EXPECT_TRUE(wait_for([&] { return counter.total() >= std::size(leak_probes); }, 2s))
        << "counted " << packets << " then " << counter.total();
}

// The service's own document with IPv6 allowed, the local network exempt and fake-IP DNS. After each crash
// of the engine its routes are gone, and packets to the TUN interface's subnets or to fake addresses would
// take the physical link, inside the local-network ranges (but 198.18.0.0/15): they must stay on the
// machine.
TEST_F(WithEngine, TheEnginesOwnRangesStayInsideOverCrashes) {
    ASSERT_NO_FATAL_FAILURE(write_service_document(true, true, true));
    auto fw = switch_on(true);
    ASSERT_TRUE(fw);
    const auto own_ranges = own_range_probes();
    unsigned leaked = 0;
    for (int crash = 1; crash <= 4; ++crash) {
        auto engine = start_engine();
        auto tun = tun_in(topo.client.name());
        ASSERT_TRUE(tun);
        ASSERT_TRUE(in_ns(topo.client.name(), [&] { return fw->allow_tun(*tun); }).has_value());
        engine->end(SIGKILL);
        ASSERT_TRUE(wait_for([&] { return !tun_in(topo.client.name()); }, 5s));
        auto [packets, arrived] = leak_probe_round(own_ranges);
        EXPECT_EQ(arrived, 0u) << "crash " << crash;
        leaked += packets;
    }
    EXPECT_EQ(leaked, 0u) << "packets to the engine's own ranges reached the server";

    // Without the switch the same probes arrive: the silence above was the switch's doing.
    fw.reset();
    auto [packets, arrived] = leak_probe_round(own_ranges);
    EXPECT_EQ(arrived, std::size(own_ranges));
}

struct OwnRangesCase {
    std::string name;
    bool allow_ipv6;
    bool bypass_lan;
    model::RouteMode mode = model::RouteMode::All;
};

void PrintTo(const OwnRangesCase& c, std::ostream* os) {
    *os << c.name;
}

class OwnRangesWithEngine : public WithEngine, public testing::WithParamInterface<OwnRangesCase> {};

// The engine's own ranges stay off the physical link with the engine running too: the private-address rule of
// "bypass LAN" covers most of them, rules-only mode sends what no rule names direct, and the engine's own
// connections pass the kill switch.
TEST_P(OwnRangesWithEngine, NeverTakeThePhysicalLink) {
    const auto& c = GetParam();
    ASSERT_NO_FATAL_FAILURE(write_service_document(c.allow_ipv6, c.bypass_lan, false, c.mode));
    auto fw = switch_on(c.bypass_lan);
    ASSERT_TRUE(fw);
    const auto probes = own_range_probes();

    auto engine = start_engine();
    auto tun = tun_in(topo.client.name());
    ASSERT_TRUE(tun);
    ASSERT_TRUE(in_ns(topo.client.name(), [&] { return fw->allow_tun(*tun); }).has_value());
    auto [running, arrived] = leak_probe_round(probes);
    EXPECT_EQ(running, 0u) << "engine running: packets to its own ranges reached the server";
    EXPECT_EQ(arrived, 0u);
    EXPECT_EQ(tun_in(topo.client.name()), tun) << "the engine ran throughout";

    engine->end(SIGKILL);
    ASSERT_TRUE(wait_for([&] { return !tun_in(topo.client.name()); }, 5s));
    auto [killed, arrived_after] = leak_probe_round(probes);
    EXPECT_EQ(killed, 0u) << "engine killed: packets to its own ranges reached the server";
    EXPECT_EQ(arrived_after, 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Choices, OwnRangesWithEngine,
    testing::Values(OwnRangesCase{"ipv6_bypass_lan", true, true}, OwnRangesCase{"ipv6", true, false},
                    OwnRangesCase{"bypass_lan", false, true}, OwnRangesCase{"ipv4_only", false, false},
                    OwnRangesCase{"rules_only", true, false, model::RouteMode::RulesOnly}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace kavrel::ks_test
