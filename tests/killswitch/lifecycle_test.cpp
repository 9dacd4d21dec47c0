// When the kill switch's rules exist: from creation to release, and never after the process that made them.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <optional>
#include <regex>

#include "kavrel/firewall/firewall.hpp"
#include "kavrel/testkit/testkit.hpp"
#include "netns_probe.hpp"
#include "topology.hpp"

namespace kavrel::ks_test {
namespace {

// Firewall::create refuses a path that does not exist, so these tests hand it a program that does.
// No engine is started here; only the rules themselves are under test.
const std::filesystem::path engine_stand_in = "/bin/true";

// Creates the switch inside the namespace and leaves it standing after the calling thread has gone
// home. A failure is thrown, so a test body stops there and the forked child in ProcessEnd can
// catch it.
firewall::Firewall make_in(const std::string& ns, bool allow_lan = false) {
    InNetNs in(ns);
    auto made = firewall::Firewall::create(engine_stand_in, allow_lan);
    if (!made) throw std::runtime_error(made.error());
    return std::move(*made);
}

// True when no connection reaches the server within 400 ms. The receiver listens before the probe
// goes out, so silence cannot come from a missing listener. The sender is IPv4, so dst must be
// too. A blocked probe costs the whole wait.
bool blocked_tcp(const Topology& topo, const std::string& dst, std::uint16_t port) {
    Fd receiver = listen_in(topo.server.name(), Proto::tcp, {dst, port});
    Fd sender = sender_in(topo.client.name(), Proto::tcp, false);
    send_probe(sender, Proto::tcp, {dst, port});
    return !received(receiver, Proto::tcp, 400ms);
}

// Requires both directions: the server accepts the connection and the client sees its handshake
// complete. The two waits of 3 s are upper limits, and a working path returns as soon as the
// packets arrive.
bool passes_tcp(const Topology& topo, const std::string& dst, std::uint16_t port) {
    Fd receiver = listen_in(topo.server.name(), Proto::tcp, {dst, port});
    Fd sender = sender_in(topo.client.name(), Proto::tcp, false);
    send_probe(sender, Proto::tcp, {dst, port});
    return received(receiver, Proto::tcp, 3s) && answered(sender, Proto::tcp, 3s);
}

// Runs in the client's namespace because interface indices have a meaning only within one
// namespace.
std::expected<void, std::string> allow(const Topology& topo, firewall::Firewall& fw, std::uint32_t index) {
    return in_ns(topo.client.name(), [&] { return fw.allow_tun(index); });
}

class Lifecycle : public testing::Test {
  protected:
    // A skip in SetUp keeps the test body from running, so the Topology each body builds is not
    // attempted without the needed rights.
    void SetUp() override {
        if (!testkit::can_use_netns()) GTEST_SKIP() << "needs root and network namespaces";
    }
};

TEST_F(Lifecycle, TableLivesExactlyAsLongAsTheFirewall) {
    Topology topo;
    // An empty start makes the empty listing at the end proof that this table was removed.
    EXPECT_EQ(topo.client_tables(), "");
    {
        auto fw = make_in(topo.client.name());
        auto listing = topo.client.run({"nft", "list", "table", "inet", fw.table()});
        EXPECT_EQ(listing.exit_code, 0) << listing.out;
        EXPECT_NE(listing.out.find("flags owner"), std::string::npos) << listing.out;
        EXPECT_TRUE(blocked_tcp(topo, topo.server_v4, 8101));
    }
    EXPECT_EQ(topo.client_tables(), "");
    EXPECT_TRUE(passes_tcp(topo, topo.server_v4, 8102));
}

TEST_F(Lifecycle, OtherProgramsCannotRemoveTheTable) {
    Topology topo;
    auto fw = make_in(topo.client.name());
    // A firewall reload ("flush ruleset") skips owned tables; a direct delete is refused.
    EXPECT_EQ(topo.client.run({"nft", "flush", "ruleset"}).exit_code, 0);
    EXPECT_NE(topo.client.run({"nft", "delete", "table", "inet", fw.table()}).exit_code, 0);
    // The flush reports success although the owned table stays, so its exit code proves nothing
    // about the rules; the listing and the blocked probe do.
    EXPECT_NE(topo.client_tables().find(fw.table()), std::string::npos);
    EXPECT_TRUE(blocked_tcp(topo, topo.server_v4, 8103));
}

TEST_F(Lifecycle, ANewSwitchStandsBeforeTheOldOneGoes) {
    Topology topo;
    // The two switches differ in their LAN setting, so the probe at the end can tell whose rules
    // are in force.
    auto old_fw = make_in(topo.client.name(), true);
    auto new_fw = make_in(topo.client.name(), false);
    EXPECT_NE(old_fw.table(), new_fw.table());
    const std::string new_table = new_fw.table();
    // Replacing by assignment releases the old table only.
    old_fw = std::move(new_fw);
    // The moved-from switch must not take the table with it, and the old table must be gone: the
    // new name is present and the listing holds a single line.
    auto tables = topo.client_tables();
    EXPECT_NE(tables.find(new_table), std::string::npos) << tables;
    EXPECT_EQ(std::count(tables.begin(), tables.end(), '\n'), 1) << tables;
    // The new switch's own setting holds: the LAN is no longer exempt.
    EXPECT_TRUE(blocked_tcp(topo, topo.server_lan_v4, 8104));
}

TEST_F(Lifecycle, MissingEngineIsRefusedAndLeavesNothing) {
    Topology topo;
    InNetNs in(topo.client.name());
    // Called directly and not through make_in, which would turn the error into an exception before
    // it could be compared.
    auto made = firewall::Firewall::create("/nonexistent/sing-box", false);
    ASSERT_FALSE(made.has_value());
    // The code is errno in eight hex digits; 2 is ENOENT. The whole text is compared, so rewording
    // the message breaks this test.
    EXPECT_EQ(made.error(), "access (sing-box) lỗi 0x00000002");
    EXPECT_EQ(topo.client_tables(), "");
}

TEST_F(Lifecycle, WithoutNetworkAdminRightsNothingIsMade) {
    Topology topo;
    // Dropping root cannot be undone, so it happens in a forked child, which sends its outcome
    // back through this pipe.
    int result[2];
    ASSERT_EQ(pipe(result), 0);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        close(result[0]);
        // Entering the namespace needs privileges, so it comes before the ids are dropped.
        InNetNs in(topo.client.name());
        // The group goes first, because after setuid the process may no longer change it. On
        // failure the child exits without writing, the parent reads an empty text and the
        // comparison fails.
        if (setgid(65534) != 0 || setuid(65534) != 0) _exit(2);
        auto made = firewall::Firewall::create(engine_stand_in, false);
        std::string text = made ? "made" : made.error();
        (void)!write(result[1], text.data(), text.size());
        // _exit skips destructors, so the child's copy of the topology does not tear down what the
        // parent still uses.
        _exit(0);
    }
    // The parent's own write end must be closed, or the read loop below would never see end of
    // file.
    close(result[1]);
    std::string text;
    char buf[256];
    for (ssize_t n; (n = read(result[0], buf, sizeof buf)) > 0;)
        text.append(buf, static_cast<std::size_t>(n));
    close(result[0]);
    waitpid(pid, nullptr, 0);
    EXPECT_EQ(text, "nft_run_cmd_from_buffer lỗi 0x00000001");  // EPERM
    EXPECT_EQ(topo.client_tables(), "");
}

// How the process that holds the switch ends.
enum class End { sigkill, sigterm, exit_without_cleanup };

class ProcessEnd : public Lifecycle, public testing::WithParamInterface<End> {};

TEST_P(ProcessEnd, NoRulesOutliveTheProcess) {
    Topology topo;
    // The child reports on ready once its rules stand, then blocks on go, which keeps it alive
    // until the parent has looked at the table.
    int ready[2], go[2];
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(go), 0);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        close(ready[0]);
        // If the child kept this write end, its read on go would never see end of file when the
        // parent closes the other copy.
        close(go[1]);
        try {
            auto fw = make_in(topo.client.name());
            if (write(ready[1], "y", 1) != 1) _exit(3);
            char c;
            (void)!read(go[0], &c, 1);  // returns when the parent lets go
            _exit(0);                   // no destructor runs
        } catch (...) {
            // Exiting closes the child's end of ready, so the parent's read returns 0 and the test
            // fails there without hanging.
            _exit(2);
        }
    }
    close(ready[1]);
    close(go[0]);
    char c = 0;
    ASSERT_EQ(read(ready[0], &c, 1), 1) << "the child could not turn the switch on";
    close(ready[0]);
    // The table must be seen while the child lives; otherwise finding none afterwards would prove
    // nothing.
    EXPECT_NE(topo.client_tables().find("kavrel_"), std::string::npos);

    switch (GetParam()) {
        case End::sigkill:
            kill(pid, SIGKILL);
            break;
        case End::sigterm:
            kill(pid, SIGTERM);
            break;
        case End::exit_without_cleanup:
            break;
    }
    // For exit_without_cleanup this is what ends the child: its read returns and it calls _exit.
    // In the other two cases the signal has been sent already.
    close(go[1]);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    // Polls for up to 2 s, so the removal of the table may trail the end of the process a little.
    EXPECT_TRUE(wait_for([&] { return topo.client_tables().empty(); }, 2s)) << topo.client_tables();
    EXPECT_TRUE(passes_tcp(topo, topo.server_v4, 8105));
}

INSTANTIATE_TEST_SUITE_P(KillSwitch, ProcessEnd,
                         testing::Values(End::sigkill, End::sigterm, End::exit_without_cleanup),
                         [](const auto& info) {
                             switch (info.param) {
                                 case End::sigkill:
                                     return "sigkill";
                                 case End::sigterm:
                                     return "sigterm";
                                 case End::exit_without_cleanup:
                                     return "exit_without_cleanup";
                             }
                             return "unknown";
                         });

// Two extra links stand in for successive TUN interfaces.
class TunAllowance : public Lifecycle {};

TEST_F(TunAllowance, EachCallReplacesTheAllowedInterface) {
    Topology topo;
    testkit::link_veth(topo.client, "kt1", "203.0.113.1/30", topo.server, "st1", "203.0.113.2/30");
    testkit::link_veth(topo.client, "kt2", "203.0.113.5/30", topo.server, "st2", "203.0.113.6/30");
    std::optional<std::uint32_t> first, second, absent;
    {
        InNetNs in(topo.client.name());
        first = firewall::tun_index("kt1");
        second = firewall::tun_index("kt2");
        // No interface of this name exists in this topology, which checks that a failed lookup
        // gives an empty result.
        absent = firewall::tun_index("Kavrel");
    }
    ASSERT_TRUE(first && second);
    EXPECT_FALSE(absent);

    auto fw = make_in(topo.client.name());
    EXPECT_FALSE(fw.tun());
    EXPECT_TRUE(blocked_tcp(topo, "203.0.113.2", 8201));
    EXPECT_TRUE(blocked_tcp(topo, "203.0.113.6", 8202));

    ASSERT_TRUE(allow(topo, fw, *first).has_value());
    EXPECT_EQ(fw.tun(), first);
    EXPECT_TRUE(passes_tcp(topo, "203.0.113.2", 8203));
    EXPECT_TRUE(blocked_tcp(topo, "203.0.113.6", 8204));
    EXPECT_TRUE(blocked_tcp(topo, topo.server_v4, 8205)) << "only the allowed interface opens";

    ASSERT_TRUE(allow(topo, fw, *second).has_value());
    EXPECT_EQ(fw.tun(), second);
    EXPECT_TRUE(blocked_tcp(topo, "203.0.113.2", 8206));
    EXPECT_TRUE(passes_tcp(topo, "203.0.113.6", 8207));

    // An index no interface can have (indices are positive ints): refused, the earlier allowance stays.
    auto gone = allow(topo, fw, 0x80000000u);
    ASSERT_FALSE(gone.has_value());
    EXPECT_TRUE(std::regex_match(gone.error(), std::regex("nft_run_cmd_from_buffer lỗi 0x[0-9a-f]{8}")))
        << gone.error();
    EXPECT_EQ(fw.tun(), second);
    EXPECT_TRUE(passes_tcp(topo, "203.0.113.6", 8208));

    // The same interface again leaves exactly one allowance.
    ASSERT_TRUE(allow(topo, fw, *second).has_value());
    auto chain = topo.client.run({"nft", "list", "chain", "inet", fw.table(), "tun_out"});
    // Four lines of the listing are its frame: the table and chain headers and their two closing
    // braces. Five newlines minus four leaves one rule; a second allowance would give two.
    EXPECT_EQ(std::count(chain.out.begin(), chain.out.end(), '\n') - 4, 1) << chain.out;
}

// With the local network exempt, DNS to it passes only while an engine runs (its TUN interface allowed): a
// resolver service bound to the outer interface asks past the engine then, but once the engine is gone no
// name may reach that resolver. The rest of the local network passes all along.
TEST_F(TunAllowance, DnsToTheLocalNetworkOnlyWhileTheEngineRuns) {
    Topology topo;
    testkit::link_veth(topo.client, "kt1", "203.0.113.1/30", topo.server, "st1", "203.0.113.2/30");
    std::optional<std::uint32_t> tun;
    {
        InNetNs in(topo.client.name());
        tun = firewall::tun_index("kt1");
    }
    ASSERT_TRUE(tun);
    auto fw = make_in(topo.client.name(), true);
    // Looks only at arrival on port 53, not at the answer. A blocked probe waits its full second,
    // so a phase that expects silence takes about 4 s for two addresses and two protocols.
    auto dns_passes = [&](const std::string& dst, Proto proto) {
        Fd receiver = listen_in(topo.server.name(), proto, {dst, 53});
        Fd sender = sender_in(topo.client.name(), proto, dst.find(':') != std::string::npos);
        send_probe(sender, proto, {dst, 53});
        return received(receiver, proto, 1s);
    };
    auto expect_dns = [&](bool passes, const std::string& phase) {
        for (const auto& dst : {topo.server_lan_v4, topo.server_lan_v6})
            for (Proto proto : {Proto::udp, Proto::tcp})
                EXPECT_EQ(dns_passes(dst, proto), passes)
                    << phase << ": " << dst << (proto == Proto::udp ? " udp" : " tcp");
    };

    expect_dns(false, "before the engine");
    // Same host on another port: this shows that the DNS failures above come from the port and not
    // from an unreachable LAN.
    EXPECT_TRUE(passes_tcp(topo, topo.server_lan_v4, 8209));

    ASSERT_TRUE(allow(topo, fw, *tun).has_value());
    expect_dns(true, "engine running");
    EXPECT_TRUE(blocked_tcp(topo, topo.server_v4, 8210)) << "only the local network opens";

    // One call has to withdraw two things, the interface allowance and the DNS exemption that
    // depends on it; the checks below cover both.
    ASSERT_TRUE(in_ns(topo.client.name(), [&] { return fw.close_tun(); }).has_value());
    EXPECT_FALSE(fw.tun());
    expect_dns(false, "engine gone");
    EXPECT_TRUE(blocked_tcp(topo, "203.0.113.2", 8211)) << "the TUN allowance went too";
    EXPECT_TRUE(passes_tcp(topo, topo.server_lan_v4, 8212));
}

// Address resolution keeps working while everything else is stopped.
class Neighbours : public Lifecycle, public testing::WithParamInterface<bool> {};

TEST_P(Neighbours, ServerResolvesTheClient) {
    const bool v6 = GetParam();
    Topology topo;
    auto fw = make_in(topo.client.name());
    const std::string& target = v6 ? topo.client_v6 : topo.client_v4;
    // The datagram itself is dropped at the client; the resolution before it must not be.
    auto resolved = [&] {
        // Each attempt sends a new datagram, so every poll by wait_for can trigger resolution
        // again. The neighbour entry shows "lladdr" only once the client's link address is known;
        // an unresolved or failed entry has none.
        Fd sender = sender_in(topo.server.name(), Proto::udp, v6);
        send_probe(sender, Proto::udp, {target, 9});
        auto r = topo.server.run({"ip", v6 ? "-6" : "-4", "neigh", "show", target, "dev", topo.server_if});
        return r.out.find("lladdr") != std::string::npos;
    };
    EXPECT_TRUE(wait_for(resolved, 3s));
}

INSTANTIATE_TEST_SUITE_P(KillSwitch, Neighbours, testing::Values(false, true),
                         [](const auto& info) { return info.param ? "ndp_v6" : "arp_v4"; });

}  // namespace
}  // namespace kavrel::ks_test
