// The kill switch as users get it: kavrel-service runs in the client namespace, receives orders on its socket
// and runs the real engine, which reaches a real SOCKS5 proxy (another sing-box) in the server namespace.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <optional>
#include <span>
#include <thread>

#include "child.hpp"
#include "kavrel/ipc/protocol.hpp"
#include "kavrel/json/writer.hpp"
#include "kavrel/testkit/testkit.hpp"
#include "netns_probe.hpp"
#include "topology.hpp"

namespace kavrel::ks_test {
namespace {

namespace fs = std::filesystem;

// The sing-box children of a process.
std::vector<pid_t> engines_of(pid_t parent) {
    // Reads /proc/<pid>/stat, which begins with pid, name in parentheses, state and parent. From
    // "412 (sing-box) S 398 ..." it takes the name sing-box, state S and parent 398, so 412 is
    // returned when `parent` is 398.
    std::vector<pid_t> found;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string name = entry.path().filename();
        // Only the all-digit entries of /proc are processes.
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream stat(entry.path() / "stat");
        std::string line;
        // A process may end between the listing and this read. The line is then empty, and the
        // parenthesis check below skips it.
        std::getline(stat, line);
        // The name may itself hold spaces or parentheses, so it runs from the first '(' to the
        // last ')'.
        auto close_paren = line.rfind(')');
        auto open_paren = line.find('(');
        if (close_paren == std::string::npos || open_paren == std::string::npos) continue;
        std::string comm = line.substr(open_paren + 1, close_paren - open_paren - 1);
        std::istringstream rest(line.substr(close_paren + 2));
        char state;
        pid_t ppid = 0;
        rest >> state >> ppid;
        // A killed engine stays listed as a zombie until its parent reaps it; counting it would
        // upset the tests that expect exactly one engine.
        if (ppid == parent && comm == "sing-box" && state != 'Z') found.push_back(std::stoi(name));
    }
    return found;
}

class ServiceKillSwitch : public testing::Test {
  protected:
    void SetUp() override {
        if (!testkit::can_use_netns()) GTEST_SKIP() << "needs root and network namespaces";
        auto engine = testkit::require_engine();
        if (!engine) return;
        service_bin_ = testkit::build_dir() / "service" / "kavrel-service";
        ASSERT_TRUE(fs::exists(service_bin_)) << service_bin_;

        // The proxy: SOCKS5 on the server side, leaving directly from there.
        json::Doc proxy = {
            {"log", {{"level", "warn"}}},
            {"inbounds", {{{"type", "socks"}, {"listen", topo_.server_v4}, {"listen_port", 1080}}}},
            {"outbounds", {{{"type", "direct"}}}},
        };
        // The temporary stream closes at the end of this statement, so the file is complete before
        // the proxy starts and reads it.
        std::ofstream(dir_.path() / "proxy.json") << json::dump(proxy);
        // Running in the server namespace, the proxy opens its outgoing connections from there. A
        // receiver therefore sees a peer other than the client's address, which is how the tests
        // tell proxied traffic from direct.
        proxy_ = std::make_unique<Child>(
            topo_.server.exec({engine->string(), "run", "-c", (dir_.path() / "proxy.json").string(), "-D",
                               dir_.path().string(), "--disable-color"}),
            dir_.path() / "proxy.log");

        socket_ = dir_.path() / "service.sock";
        service_ =
            std::make_unique<Child>(topo_.client.exec({service_bin_.string(), "--console", "--state-root",
                                                       (dir_.path() / "state").string(), "--socket",
                                                       socket_.string(), "--engine", engine->string()}),
                                    dir_.path() / "service.log");
        // The service counts as ready once its socket accepts a connection; until then each
        // attempt just returns nullopt and is repeated.
        ASSERT_TRUE(wait_for([&] { return connect_service().has_value(); }, 10s)) << log("service.log");
    }

    std::string log(const std::string& name) {
        return testkit::run({"cat", (dir_.path() / name).string()}).out;
    }

    // A Unix socket with a path is found through the file system, not the network namespace, so
    // the test reaches the service from outside the client namespace.
    std::optional<Fd> connect_service() {
        Fd fd(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        // `addr` starts zeroed and the last byte is never written, so the path stays terminated;
        // one that is too long is cut.
        std::strncpy(addr.sun_path, socket_.c_str(), sizeof addr.sun_path - 1);
        if (connect(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return std::nullopt;
        // Bounds each read in `ask`, so a service that accepts but never replies cannot hang the
        // test.
        timeval timeout{30, 0};
        setsockopt(fd.get(), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
        return fd;
    }

    // Uses a new connection for each request and reads one line back. Failures throw, which gtest
    // reports as a failure of the running test.
    ipc::Response ask(const ipc::Request& request) {
        auto fd = connect_service();
        if (!fd) throw std::runtime_error("the service does not answer");
        std::string line = ipc::encode(request).value();
        // A partial write is treated as an error, not continued.
        if (write(fd->get(), line.data(), line.size()) != static_cast<ssize_t>(line.size()))
            throw std::runtime_error("write");
        // The reply ends at the newline. End of stream or the receive timeout also end the loop,
        // and whatever has arrived by then goes to the decoder.
        std::string reply;
        char c;
        while (read(fd->get(), &c, 1) == 1 && c != '\n') reply += c;
        auto decoded = ipc::decode_response(reply);
        if (!decoded) throw std::runtime_error("bad reply: " + reply);
        return *decoded;
    }

    ipc::ServiceStatus status() {
        auto r = ask(ipc::request::Status{});
        // Throws std::bad_variant_access when the service replied with an error, so callers need
        // not check for one.
        return std::get<ipc::ServiceStatus>(r);
    }

    // `kill_switch` overrides whatever `options` held. The address and port must match the
    // listener written to proxy.json in SetUp.
    ipc::Response start(bool kill_switch, ipc::TunOptions options = {}) {
        model::Proxy proxy{"thử nghiệm", topo_.server_v4, 1080, model::protocol::Socks5{}};
        options.kill_switch = kill_switch;
        return ask(ipc::request::Start{proxy, options});
    }

    // Returns void because the ASSERT macros need it.
    void start_with_kill_switch(ipc::TunOptions options = {}) {
        auto r = start(true, options);
        auto* s = std::get_if<ipc::ServiceStatus>(&r);
        // The streamed operands are evaluated only when the assertion fails, so reading the Error
        // alternative here does not throw on success.
        ASSERT_TRUE(s) << std::get<ipc::response::Error>(r).message << "\n" << log("service.log");
        EXPECT_EQ(s->state, ipc::RunState::Running);
        EXPECT_TRUE(s->kill_switch_active);
        EXPECT_NE(topo_.client_tables().find("kavrel_"), std::string::npos);
    }

    // With `device` set, the sender is bound to that interface and so goes around the TUN routes,
    // like a program that skips the tunnel. Callers that expect a stop pass a short `wait`, since
    // they sit through all of it.
    bool passes(Proto proto, const std::string& dst, std::uint16_t port, const std::string& device = {},
                std::chrono::milliseconds wait = 5s) {
        const bool v6 = dst.find(':') != std::string::npos;
        Fd receiver = listen_in(topo_.server.name(), proto, {dst, port});
        Fd sender = sender_in(topo_.client.name(), proto, v6, 0, device);
        send_probe(sender, proto, {dst, port});
        // When nothing arrives, `answered` is not tried, so a stopped probe costs only `wait`.
        return received(receiver, proto, wait, &last_peer_) && answered(sender, proto, 3s);
    }

    // Where the last probe that got through came from.
    std::string last_peer_;

    struct Probe {
        Proto proto;
        std::string dst;
        std::uint16_t port;
    };

    // Ordinary programs' TCP, UDP and DNS: nothing may arrive on the server side.
    void expect_no_leak(const std::string& phase) {
        // The last probe differs from the others: its address is on the client's own subnet and
        // keeps its direct route, so the TUN interface would not capture it.
        const Probe probes[] = {{Proto::tcp, topo_.remote_v4, 8601},
                                {Proto::udp, topo_.remote_v4, 8602},
                                {Proto::udp, topo_.remote_v4, 53},
                                {Proto::tcp, topo_.remote_v6, 8603},
                                {Proto::tcp, topo_.server_v4, 8604}};
        expect_no_leak(phase, probes);
    }

    // These probes from an ordinary program: none may arrive, and no packet of them reach the server side.
    void expect_no_leak(const std::string& phase, std::span<const Probe> probes) {
        std::vector<std::uint16_t> ports;
        for (const auto& p : probes) ports.push_back(p.port);
        // Done before any probe leaves, so earlier traffic is not counted. The engine's own
        // attempts to reach the proxy on port 1080 stay out too, as that port is not in the list.
        counter_.reset(ports);
        // Both ends stay open until the checks are done: closing a receiver would discard what it
        // had queued, and closing a sender would end TCP's retries.
        std::vector<std::pair<Fd, Fd>> open;
        for (const auto& p : probes) {
            Fd receiver = listen_in(topo_.server.name(), p.proto, {p.dst, p.port});
            Fd sender = sender_in(topo_.client.name(), p.proto, p.dst.find(':') != std::string::npos);
            send_probe(sender, p.proto, {p.dst, p.port});
            open.emplace_back(std::move(receiver), std::move(sender));
        }
        // Every probe gets the same 300 ms, all at once: the phase under test may be short (an engine's
        // restart is due 1 s after its crash).
        std::this_thread::sleep_for(300ms);
        // The shared wait is over, so each receiver is only asked what it already holds. Waiting
        // 300 ms for each of five probes would take 1.5 s and run past a restart due after 1 s.
        for (std::size_t i = 0; i < open.size(); ++i)
            EXPECT_FALSE(received(open[i].first, probes[i].proto, 0ms))
                << phase << ": " << probes[i].dst << " port " << probes[i].port << " got through";
        // Stricter than the check above: it also catches a TCP SYN that reached the server but
        // whose handshake never completed, so that there was nothing to accept.
        EXPECT_EQ(counter_.total(), 0u) << phase << ": packets reached the server";
    }

    // Members are destroyed in reverse order: the service, then the proxy, both before the
    // counter, the namespaces and the directory with their logs. `counter_` reads `topo_` when
    // built, so it must stay below it.
    testkit::TempDir dir_{"kavrel-ks-svc"};
    Topology topo_;
    PacketCounter counter_{topo_.server.name(), topo_.server_if};
    fs::path service_bin_;
    fs::path socket_;
    std::unique_ptr<Child> proxy_;
    std::unique_ptr<Child> service_;
};

TEST_F(ServiceKillSwitch, GuardsTheEngineThroughCrashAndRestartUntilStop) {
    start_with_kill_switch();
    // Running: requests go through the TUN interface and the proxy; a program that skips it is stopped.
    EXPECT_TRUE(passes(Proto::tcp, topo_.remote_v4, 8501)) << log("service.log");
    EXPECT_NE(last_peer_, topo_.client_v4) << "the request did not go through the proxy";
    EXPECT_FALSE(passes(Proto::tcp, topo_.remote_v4, 8502, topo_.client_if, 500ms));
    EXPECT_FALSE(passes(Proto::udp, topo_.remote_v4, 53, topo_.client_if, 500ms));

    // The engine is killed: until the restart nothing leaves.
    auto engines = engines_of(service_->pid());
    ASSERT_EQ(engines.size(), 1u);
    // SIGKILL cannot be caught, so the engine gets no chance to tidy up after itself.
    kill(engines[0], SIGKILL);
    expect_no_leak("engine killed");
    ASSERT_TRUE(wait_for(
        [&] {
            // The count matters as much as the state: Running with 0 restarts may be the old
            // status, from before the service noticed the crash.
            auto s = status();
            return s.state == ipc::RunState::Running && s.restarts == 1;
        },
        20s))
        << log("service.log");
    EXPECT_TRUE(passes(Proto::tcp, topo_.remote_v4, 8503));
    EXPECT_NE(last_peer_, topo_.client_v4) << "the request did not go through the proxy";

    // Disconnect: the rules go with it.
    auto stopped = ask(ipc::request::Stop{});
    ASSERT_TRUE(std::holds_alternative<ipc::ServiceStatus>(stopped));
    EXPECT_FALSE(std::get<ipc::ServiceStatus>(stopped).kill_switch_active);
    // Empty means that no inet table at all is left in the client namespace.
    EXPECT_EQ(topo_.client_tables(), "");
    EXPECT_TRUE(passes(Proto::tcp, topo_.server_v4, 8504));
}

TEST_F(ServiceKillSwitch, AnEngineGivenUpOnStaysBlocked) {
    start_with_kill_switch();
    // Kill every engine the service starts until it gives up.
    ASSERT_TRUE(wait_for(
        [&] {
            // Every poll kills the engines alive at that moment, so each restarted one falls as
            // well. The 90 s limit has to cover the waits between all restarts.
            for (pid_t p : engines_of(service_->pid())) kill(p, SIGKILL);
            return status().state == ipc::RunState::Failed;
        },
        90s))
        << log("service.log");
    auto s = status();
    EXPECT_TRUE(s.kill_switch_active);
    ASSERT_TRUE(s.last_error);
    // Matches part of the service's Vietnamese message, so rewording that message means changing
    // this text too.
    EXPECT_NE(s.last_error->find("đã thôi chạy lại"), std::string::npos) << *s.last_error;
    expect_no_leak("engine given up");

    // Giving up does not lift the rules; this explicit stop does.
    ask(ipc::request::Stop{});
    EXPECT_EQ(topo_.client_tables(), "");
}

TEST_F(ServiceKillSwitch, ASwitchOffStartLiftsTheRules) {
    start_with_kill_switch();
    // Sent without a stop in between, so this start itself has to remove the rules of the running
    // one.
    auto r = start(false);
    ASSERT_TRUE(std::holds_alternative<ipc::ServiceStatus>(r));
    EXPECT_FALSE(std::get<ipc::ServiceStatus>(r).kill_switch_active);
    EXPECT_EQ(topo_.client_tables(), "");
    // Bound to the physical interface, the kind of probe that the first test sees stopped.
    EXPECT_TRUE(passes(Proto::tcp, topo_.server_v4, 8505, topo_.client_if));
}

TEST_F(ServiceKillSwitch, ASecondStartLeavesExactlyOneTable) {
    start_with_kill_switch();
    const std::string first = topo_.client_tables();
    start_with_kill_switch();
    const std::string second = topo_.client_tables();
    EXPECT_NE(first, second) << "the second start made no new table";
    // nft prints one line for each table, so a single newline means a single table: the first
    // start's table is gone, not merely joined by the second.
    EXPECT_EQ(std::count(second.begin(), second.end(), '\n'), 1) << second;
    EXPECT_TRUE(passes(Proto::tcp, topo_.remote_v4, 8507));
    EXPECT_FALSE(passes(Proto::tcp, topo_.remote_v4, 8508, topo_.client_if, 500ms));
}

// With IPv6 allowed and the local network exempt: between a crash of the engine and its restart the TUN
// interface and the engine's routes are gone, and the TUN subnets and fake-IP ranges lie inside the local
// network's ranges. Packets to them must still stay on the machine, crash after crash.
TEST_F(ServiceKillSwitch, TheEnginesOwnRangesStayInsideWithTheLanExempt) {
    ipc::TunOptions options;
    options.ipv6 = ipc::Ipv6Choice::Allow;
    options.bypass_lan = true;
    start_with_kill_switch(options);
    // The server holds all these addresses and a receiver listens on each, so a packet that leaves
    // would really arrive.
    const Probe probes[] = {{Proto::tcp, topo_.tunnel_v6, 8611},
                            {Proto::udp, topo_.tunnel_v6, 8612},
                            {Proto::tcp, topo_.tunnel_v4, 8613},
                            {Proto::tcp, topo_.fake_v6, 8614},
                            {Proto::udp, topo_.fake_v6, 8615}};
    // `ip link show` exits with a non-zero code when the interface does not exist.
    auto tun_up = [&] { return topo_.client.run({"ip", "link", "show", "Kavrel"}).exit_code == 0; };

    for (unsigned crash = 1; crash <= 4; ++crash) {
        auto engines = engines_of(service_->pid());
        ASSERT_EQ(engines.size(), 1u) << "crash " << crash;
        kill(engines[0], SIGKILL);
        // The engine is gone and the restart not yet due (the first waits 1 s): what leaves now leaks.
        ASSERT_TRUE(wait_for([&] { return !tun_up(); }, 5s)) << "crash " << crash;
        expect_no_leak("crash " + std::to_string(crash), probes);
        ASSERT_TRUE(wait_for(
            [&] {
                auto s = status();
                // The count adds up over the loop: after the third crash it must be exactly 3, so
                // an extra restart fails the test as well.
                return s.state == ipc::RunState::Running && s.restarts == crash;
            },
            30s))
            << log("service.log");
    }
}

// WithParamInterface adds GetParam to an existing fixture; TestWithParam would bring in
// testing::Test a second time.
class ServiceEnd : public ServiceKillSwitch, public testing::WithParamInterface<int> {};

TEST_P(ServiceEnd, NoRulesOutliveTheService) {
    start_with_kill_switch();
    // Taken before the service ends: orphaned engines get another parent, and a search by the
    // service's pid would no longer find them.
    auto engines = engines_of(service_->pid());
    service_->end(GetParam());
    EXPECT_TRUE(wait_for([&] { return topo_.client_tables().empty(); }, 5s)) << topo_.client_tables();
    // Signal 0 delivers nothing and only tests whether the pid still exists.
    for (pid_t p : engines) EXPECT_TRUE(wait_for([&] { return kill(p, 0) != 0; }, 5s)) << "engine outlived";
    EXPECT_TRUE(passes(Proto::tcp, topo_.server_v4, 8506));
}

// SIGKILL leaves the service no moment to run code of its own, so in the "killed" case the
// clean-up cannot depend on its shutdown path.
INSTANTIATE_TEST_SUITE_P(Service, ServiceEnd, testing::Values(SIGTERM, SIGKILL),
                         [](const auto& info) { return info.param == SIGTERM ? "stopped" : "killed"; });

}  // namespace
}  // namespace kavrel::ks_test
