// What the kill switch lets through and what it stops, shown with real packets between two namespaces.
#include <gtest/gtest.h>

#include <optional>

#include "kavrel/firewall/firewall.hpp"
#include "kavrel/testkit/testkit.hpp"
#include "netns_probe.hpp"
#include "topology.hpp"

namespace kavrel::ks_test {
namespace {

enum class Side { client, server };
enum class Mode { off, on, on_lan };

// The receiver binds to `dst` itself, so `dst` has to be an address that the `to` side holds in
// Topology. Only two verdicts are stored, because with the kill switch off every row is expected
// to pass.
struct Case {
    std::string name;
    Side from;
    Side to;
    Proto proto;
    std::string dst;
    std::uint16_t dport;
    std::uint16_t sport;  // 0: any
    bool passes_on;       // with the kill switch on, LAN not exempt
    bool passes_on_lan;   // with the LAN exempt
};

// Several rows are near misses of an allowed one. dhcp_v4 sends from port 68 to 67 and passes,
// while dhcp_ports_swapped sends from 67 to 68 in the same direction and is stopped, as is port 68
// to 53. Each name becomes part of a test name, so it must be unique and hold only letters, digits
// and underscores.
const Case cases[] = {
    {"tcp_public_v4_out", Side::client, Side::server, Proto::tcp, "198.51.100.2", 8001, 0, false, false},
    {"udp_public_v4_out", Side::client, Side::server, Proto::udp, "198.51.100.2", 8002, 0, false, false},
    {"dns_out", Side::client, Side::server, Proto::udp, "198.51.100.2", 53, 0, false, false},
    {"dns_tcp_out", Side::client, Side::server, Proto::tcp, "198.51.100.2", 53, 0, false, false},
    {"tcp_public_v6_out", Side::client, Side::server, Proto::tcp, "2001:db8:77::2", 8003, 0, false, false},
    {"udp_public_v6_out", Side::client, Side::server, Proto::udp, "2001:db8:77::2", 8004, 0, false, false},
    {"tcp_lan_v4_out", Side::client, Side::server, Proto::tcp, "192.168.77.2", 8005, 0, false, true},
    {"udp_lan_v4_out", Side::client, Side::server, Proto::udp, "192.168.77.2", 8006, 0, false, true},
    {"tcp_lan_v6_out", Side::client, Side::server, Proto::tcp, "fd00:77::2", 8007, 0, false, true},
    // The engine answers every DNS question itself, those to a resolver on the local network included.
    {"dns_lan_v4_out", Side::client, Side::server, Proto::udp, "192.168.77.2", 53, 0, false, false},
    {"dns_tcp_lan_v4_out", Side::client, Side::server, Proto::tcp, "192.168.77.2", 53, 0, false, false},
    {"dns_lan_v6_out", Side::client, Side::server, Proto::udp, "fd00:77::2", 53, 0, false, false},
    // The engine's own ranges belong to the TUN interface alone, also where the local network holds them.
    {"tcp_tunnel_v4_out", Side::client, Side::server, Proto::tcp, "172.19.0.2", 8015, 0, false, false},
    {"udp_tunnel_v6_out", Side::client, Side::server, Proto::udp, "fdfe:dcba:9876::2", 8016, 0, false, false},
    {"dns_tunnel_v4_out", Side::client, Side::server, Proto::udp, "172.19.0.2", 53, 0, false, false},
    {"tcp_fake_v4_out", Side::client, Side::server, Proto::tcp, "198.18.0.5", 8017, 0, false, false},
    {"tcp_fake_v6_out", Side::client, Side::server, Proto::tcp, "fc00::5", 8018, 0, false, false},
    {"udp_fake_v6_out", Side::client, Side::server, Proto::udp, "fc00::5", 8019, 0, false, false},
    {"tcp_public_v4_in", Side::server, Side::client, Proto::tcp, "198.51.100.1", 8008, 0, false, false},
    {"udp_public_v6_in", Side::server, Side::client, Proto::udp, "2001:db8:77::1", 8009, 0, false, false},
    {"tcp_lan_v4_in", Side::server, Side::client, Proto::tcp, "192.168.77.1", 8010, 0, false, true},
    {"udp_lan_v6_in", Side::server, Side::client, Proto::udp, "fd00:77::1", 8011, 0, false, true},
    {"dhcp_v4", Side::client, Side::server, Proto::udp, "198.51.100.2", 67, 68, true, true},
    {"dhcp_v4_from_server", Side::server, Side::client, Proto::udp, "198.51.100.1", 68, 67, true, true},
    {"dhcp_v6", Side::client, Side::server, Proto::udp, "2001:db8:77::2", 547, 546, true, true},
    {"dhcp_v6_from_server", Side::server, Side::client, Proto::udp, "2001:db8:77::1", 546, 547, true, true},
    {"dhcp_ports_swapped", Side::client, Side::server, Proto::udp, "198.51.100.2", 68, 67, false, false},
    {"dhcp_client_port_elsewhere", Side::client, Side::server, Proto::udp, "198.51.100.2", 53, 68, false,
     false},
    {"loopback_v4", Side::client, Side::client, Proto::tcp, "127.0.0.1", 8012, 0, true, true},
    {"loopback_v6", Side::client, Side::client, Proto::udp, "::1", 8013, 0, true, true},
    {"own_public_address", Side::client, Side::client, Proto::tcp, "198.51.100.1", 8014, 0, true, true},
};

std::string mode_name(Mode m) {
    switch (m) {
        case Mode::off:
            return "off";
        case Mode::on:
            return "on";
        case Mode::on_lan:
            return "on_lan";
    }
    // Reached only by a value outside the enumerators; the switch has no default, so a compiler
    // can warn when a new mode is left out.
    return "?";
}

bool expected(const Case& c, Mode m) {
    switch (m) {
        case Mode::off:
            return true;  // the probes themselves work
        case Mode::on:
            return c.passes_on;
        case Mode::on_lan:
            return c.passes_on_lan;
    }
    return false;
}

// Firewall::create takes the path of an engine, but these tests launch none: the probes come from
// the test process itself, which is not this program.
std::filesystem::path engine_stand_in() {
    return "/bin/true";
}

// The tuple's order, case and then mode, must match the order of the generators given to Combine
// below.
class Probes : public testing::TestWithParam<std::tuple<Case, Mode>> {
  protected:
    void SetUp() override {
        // A skip in SetUp keeps the test body from running, so no namespace is made without the
        // rights for it.
        if (!testkit::can_use_netns()) GTEST_SKIP() << "needs root and network namespaces";
    }
};

TEST_P(Probes, PassOrStop) {
    const auto& [c, mode] = GetParam();
    Topology topo;  // fresh namespaces: no connection tracking left over from another case
    const std::string& from = c.from == Side::client ? topo.client.name() : topo.server.name();
    const std::string& to = c.to == Side::client ? topo.client.name() : topo.server.name();

    // Declared after `topo`, so it is destroyed first, while the client namespace still exists.
    std::optional<firewall::Firewall> fw;
    if (mode != Mode::off) {
        // Only the creation of the rules runs inside the client namespace. The thread goes home at
        // the end of the block, also when the assertion below returns early; the socket helpers
        // later enter their namespaces themselves.
        InNetNs in(topo.client.name());
        auto made = firewall::Firewall::create(engine_stand_in(), mode == Mode::on_lan);
        ASSERT_TRUE(made.has_value()) << made.error();
        fw.emplace(std::move(*made));
    }

    // A numeric IPv6 address has a colon, an IPv4 one never does.
    const bool v6 = c.dst.find(':') != std::string::npos;
    // The receiver must be open before the probe leaves. Otherwise the probe would find a closed
    // port, and a case meant to be stopped would succeed for the wrong reason.
    Fd receiver = listen_in(to, c.proto, {c.dst, c.dport});
    Fd sender = sender_in(from, c.proto, v6, c.sport);
    send_probe(sender, c.proto, {c.dst, c.dport});

    if (expected(c, mode)) {
        // This must come before `answered`: a UDP receiver sends its answer from within
        // `received`, so the sender has nothing to see until then.
        EXPECT_TRUE(received(receiver, c.proto, 3s)) << "the probe did not arrive";
        EXPECT_TRUE(answered(sender, c.proto, 3s)) << "the way back is closed";
    } else {
        // Silence has to be waited out in full, hence the shorter time. It counts as proof because
        // the same row must arrive in Mode::off.
        EXPECT_FALSE(received(receiver, c.proto, 400ms)) << "the probe got through";
    }
}

// Makes every pair of case and mode: 31 rows by 3 modes give 93 tests, each with its own topology.
INSTANTIATE_TEST_SUITE_P(KillSwitch, Probes,
                         testing::Combine(testing::ValuesIn(cases),
                                          testing::Values(Mode::off, Mode::on, Mode::on_lan)),
                         [](const auto& info) {
                             // The row dns_out in Mode::on_lan, for example, becomes
                             // dns_out_on_lan.
                             return std::get<0>(info.param).name + "_" + mode_name(std::get<1>(info.param));
                         });

}  // namespace
}  // namespace kavrel::ks_test
