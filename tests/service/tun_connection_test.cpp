// Whole-machine connections of the GUI program's core against the real kavrel-service in the client
// namespace: the service client over the real socket, the status from the watch, the engine killed, the
// service stopped, switching modes, and the kill switch holding while the engine restarts.
#include <sys/stat.h>
#include "fixture.hpp"

#include "kavrel/core/app_core.hpp"
#include "kavrel/core/connect/connect.hpp"
#include "kavrel/core/connect/local_engine.hpp"
#include "kavrel/core/connect/service_client.hpp"
#include "kavrel/core/startup/tasks.hpp"
#include "kavrel/desktop_proxy/linux_system_proxy.hpp"
#include "kavrel/rt/runtime.hpp"

namespace kavrel::service_test {
namespace {

// Keeps each published status state in arrival order, so a test can still find a state that has
// already passed. The core may publish from a thread other than the test's, so both the write and
// the search take the mutex. The other callbacks are ignored.
class Events : public core::EventSink {
  public:
    void check_progress(const core::CheckProgress&) override {}
    void check_done(const core::CheckDone&) override {}
    void delete_progress(const core::DeleteProgress&) override {}
    void backup_progress(const core::BackupProgress&) override {}
    void update_available(const core::UpdateInfo&) override {}
    void status(const core::Status& s) override {
        std::lock_guard lock(mu);
        states.push_back(s.state);
    }
    bool saw(core::ConnState s) {
        std::lock_guard lock(mu);
        return std::find(states.begin(), states.end(), s) != states.end();
    }
    std::mutex mu;
    std::vector<core::ConnState> states;
};

class TunConnection : public ServiceTest {
  protected:
    // A skip or fatal failure in the base SetUp ends just that function, hence the check before
    // going on. The unit file and the running service come before the core opens, and the stored
    // proxy's id comes last, since connect() needs it.
    void SetUp() override {
        ServiceTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        std::ofstream(unit_file()) << "[Service]\n";
        start_service();
        core::CorePlatform p;
        p.service = std::make_shared<core::LinuxServiceControl>(
            core::ServiceEndpoint{socket(), "kavrel-service.service", unit_file()});
        p.system_proxy = std::make_shared<desktop_proxy::LinuxSystemProxy>(dir_ / "proxy-values.json", false);
        p.events = events;
        p.engine = std::make_shared<core::LocalEngineOps>(*testkit::sing_box_path());
        core::CoreConfig config;
        config.seal_key_file = dir_ / "seal.key";
        config.watch_interval = 1s;  // the watch must see the engine's short restart
        auto opened = core::AppCore::open(dir_ / "gui", std::move(p), config);
        ASSERT_TRUE(opened) << opened.error();
        core = *opened;
        // The store's lock is a temporary that lasts to the end of this statement, so it is
        // released before set_mode() runs.
        id = *core->store.lock()->add(socks_proxy(), std::nullopt, std::nullopt);
        set_mode(core::ConnMode::Tun, false);
    }
    fs::path unit_file() const { return dir_ / "kavrel-service.service"; }
    // Changes settings alone; the tests call connect() afterwards to put a new mode into effect.
    // It also resets the routing, so rules set earlier are lost: add them after this call.
    void set_mode(core::ConnMode mode, bool kill_switch) {
        auto s = core->settings.lock();
        s->mode = mode;
        s->kill_switch = kill_switch;
        // The test's addresses are private ones: nothing may go direct.
        s->bypass_lan = false;
        s->routing = model::Routing{};
    }
    core::StatusResult connect() { return rt.block_on(core::connect(core, id)); }
    core::StatusResult disconnect() { return rt.block_on(core::disconnect(core)); }
    core::Status status() { return core::build_status(*core); }
    // Samples the present state, so a state shorter than the polling step can slip by;
    // Events::saw() searches the history instead.
    bool wait_state(core::ConnState s, std::chrono::milliseconds limit) {
        return wait_until([&] { return status().state == s; }, limit);
    }
    // The target answers with the peer address it sees. Its own address means the request came out
    // of the proxy; a direct request would show kClientAddr. Failures are retried for up to 10 s,
    // so true means that one request got through, not that the first did.
    bool through_proxy() {
        return wait_until(
            [&] {
                return http_get(world_->client().name(), kTargetAddr, kTargetPort) ==
                       "peer=" + std::string(kTargetAddr);
            },
            10s, 200ms);
    }
    // SIGKILL cannot be caught, so the engine gets no chance to tidy up. The ASSERT leaves this
    // helper alone; the calling test carries on after a failure.
    void kill_engine() {
        auto pids = engines();
        ASSERT_EQ(pids.size(), 1u);
        ::kill(pids[0], SIGKILL);
    }

    std::shared_ptr<Events> events = std::make_shared<Events>();
    rt::Runtime rt;
    // Declared after the runtime, so this reference is dropped before the runtime is destroyed.
    std::shared_ptr<core::AppCore> core;
    std::int64_t id = 0;
};

TEST_F(TunConnection, FollowsTheServiceThroughAnEngineCrashAndItsEnd) {
    EXPECT_EQ(status().service_installed, true);
    EXPECT_EQ(status().service_running, true);
    // The service's pid beside its socket: root's, readable by all, written by nobody else.
    auto pid_file = ipc::pid_file_for(socket());
    struct stat st {};
    // Fatal on failure: st starts zeroed, so the owner check below would pass on a file that is
    // missing.
    ASSERT_EQ(::stat(pid_file.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 0u);
    EXPECT_EQ(st.st_mode & 0777, 0644u);
    std::ifstream pid_in(pid_file);
    // Stays 0 if the file holds no number, which cannot match the service's pid.
    pid_t written = 0;
    pid_in >> written;
    EXPECT_EQ(written, service_->pid());
    auto s = connect();
    ASSERT_TRUE(s) << s.error() << service_->output();
    EXPECT_EQ(s->state, core::ConnState::Connected);
    EXPECT_EQ(s->mode, core::ConnMode::Tun);
    EXPECT_EQ(s->proxy_name, "Máy chủ thử");
    EXPECT_TRUE(through_proxy());

    kill_engine();
    EXPECT_TRUE(wait_state(core::ConnState::Reconnecting, 5s));
    EXPECT_EQ(status().error, "sing-box dừng bất thường (mã không rõ)");
    EXPECT_TRUE(wait_state(core::ConnState::Connected, 20s));
    EXPECT_EQ(status().error, std::nullopt);
    EXPECT_TRUE(through_proxy());

    service_->signal(SIGTERM);
    // The exit is awaited first, so the pid file check below does not race the shutdown.
    ASSERT_TRUE(service_->wait(20s));
    EXPECT_FALSE(fs::exists(pid_file));
    // A lost engine gives Reconnecting, but a lost service gives Error, and disconnect() must
    // still succeed from there.
    EXPECT_TRUE(wait_state(core::ConnState::Error, 5s));
    EXPECT_EQ(status().error, "Mất liên lạc với dịch vụ nền: Dịch vụ nền không chạy");
    EXPECT_FALSE(status().service_running);
    auto d = disconnect();
    ASSERT_TRUE(d) << d.error();
    EXPECT_EQ(d->state, core::ConnState::Disconnected);
    EXPECT_FALSE(d->kill_switch_active);
}

TEST_F(TunConnection, SwitchesToSystemProxyAndBack) {
    ASSERT_TRUE(connect());
    const auto& ns = world_->client().name();
    EXPECT_TRUE(has_interface(ns, "Kavrel"));

    // No disconnect() in between: connect() itself has to end the whole-machine connection.
    set_mode(core::ConnMode::SystemProxy, false);
    auto local = connect();
    ASSERT_TRUE(local) << local.error();
    EXPECT_EQ(local->state, core::ConnState::Connected);
    EXPECT_EQ(local->mode, core::ConnMode::SystemProxy);
    EXPECT_TRUE(wait_until([&] { return !has_interface(ns, "Kavrel"); }, 5s))
        << "the service left whole-machine mode";
    EXPECT_TRUE(engines().empty());

    set_mode(core::ConnMode::Tun, false);
    auto back = connect();
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(back->mode, core::ConnMode::Tun);
    EXPECT_TRUE(through_proxy());
    // is_empty() throws if the directory does not exist, so this also needs the run directory to
    // be there.
    EXPECT_TRUE(fs::is_empty(dir_ / "gui" / "run")) << "the local engine's file is gone";
    ASSERT_TRUE(disconnect());
    EXPECT_TRUE(wait_until([&] { return !has_interface(ns, "Kavrel"); }, 5s));
}

// Packets from the client's own address to the target, counted where they would arrive.
class LeakCounter {
  public:
    // The rule has a counter and no verdict, so matching packets are counted and still pass. The
    // namespace is held by reference and must outlive this object.
    explicit LeakCounter(const testkit::NetNs& ns) : ns_(ns) {
        ns_.run({"nft", "add", "table", "inet", "kavrel_leak"});
        ns_.run(
            {"nft", "add", "chain", "inet", "kavrel_leak", "in", "{ type filter hook input priority 0; }"});
        ns_.run({"nft", "add", "rule", "inet", "kavrel_leak", "in", "ip", "saddr", kClientAddr, "ip", "daddr",
                 kTargetAddr, "counter"});
    }
    // Deleting the table takes its chain and rule along.
    ~LeakCounter() { ns_.run({"nft", "delete", "table", "inet", "kavrel_leak"}); }
    // Reads the number after "packets ", which is 8 characters long: "counter packets 12 bytes
    // 720" gives 12. Without a match it returns -1, so a missing rule cannot pass for zero leaks.
    long packets() const {
        auto out = ns_.run({"nft", "list", "chain", "inet", "kavrel_leak", "in"}).out;
        auto at = out.find("packets ");
        return at == std::string::npos ? -1 : std::stol(out.substr(at + 8));
    }

  private:
    const testkit::NetNs& ns_;
};

TEST_F(TunConnection, TheKillSwitchLetsNothingOutWhileTheEngineRestarts) {
    set_mode(core::ConnMode::Tun, true);
    auto s = connect();
    ASSERT_TRUE(s) << s.error();
    EXPECT_TRUE(through_proxy());
    LeakCounter leaks(world_->server());
    EXPECT_EQ(leaks.packets(), 0);

    kill_engine();
    EXPECT_TRUE(wait_state(core::ConnState::Reconnecting, 5s));
    EXPECT_TRUE(status().kill_switch_active);
    // While the engine is down every attempt fails; none reaches the target from the client's own address.
    int attempts = 0;
    // Bounded at 50 attempts, about 15 s if each uses its full 300 ms.
    while (status().state == core::ConnState::Reconnecting && attempts < 50) {
        auto body = http_get(world_->client().name(), kTargetAddr, kTargetPort, 300ms);
        // The engine may come back between the state check and the request, so a proxied answer is
        // acceptable here; an answer to the client's own address is not.
        EXPECT_NE(body, "peer=" + std::string(kClientAddr));
        ++attempts;
    }
    // If the loop never ran, the checks inside it would prove nothing.
    EXPECT_GT(attempts, 0);
    EXPECT_TRUE(wait_state(core::ConnState::Connected, 20s));
    EXPECT_TRUE(through_proxy());
    // Also catches packets that got no answer, such as a lone SYN, which the response bodies
    // cannot show.
    EXPECT_EQ(leaks.packets(), 0);
    ASSERT_TRUE(disconnect());
}

// A program rule holds for the very first connection after the status says connected: curl is blocked, the
// test program itself goes through the proxy.
TEST_F(TunConnection, ProgramRulesHoldFromTheFirstConnection) {
    {
        // The block releases the settings lock before connect() runs.
        auto s = core->settings.lock();
        s->routing.rules = {
            model::RouteRule{"r1", true, model::RuleKind::App, "curl", model::RuleAction::Block}};
    }
    const auto url = "http://" + std::string(kTargetAddr) + ":" + std::to_string(kTargetPort) + "/";
    // Repeated because a gap just after connecting depends on timing; each round waits for the
    // interface to go, so the next starts afresh.
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        auto s = connect();
        ASSERT_TRUE(s) << s.error();
        ASSERT_EQ(s->state, core::ConnState::Connected);
        // Run once, without retries, since a retry would hide a first connection that slipped past
        // the rule. The noproxy option makes curl ignore proxy environment variables.
        auto curl = world_->client().run({"curl", "-sS", "--max-time", "3", "--noproxy", "*", url});
        EXPECT_NE(curl.exit_code, 0) << curl.out;
        EXPECT_EQ(curl.out.find("peer="), std::string::npos) << curl.out;
        // Shows that the tunnel works, so curl failed because of the rule. It comes after curl to
        // leave curl the first connection.
        EXPECT_TRUE(through_proxy());
        ASSERT_TRUE(disconnect());
        EXPECT_TRUE(wait_until([&] { return !has_interface(world_->client().name(), "Kavrel"); }, 5s));
    }
}

}  // namespace
}  // namespace kavrel::service_test

namespace kavrel::service_test {
namespace {

// The GUI program restarted while the service still runs its connection: a fresh core adopts it at start,
// follows it through the watch and can end it.
TEST_F(TunConnection, ARestartedProgramAdoptsTheRunningConnection) {
    auto s = connect();
    ASSERT_TRUE(s) << s.error() << service_->output();
    ASSERT_EQ(s->state, core::ConnState::Connected);

    core::CorePlatform p;
    p.service = std::make_shared<core::LinuxServiceControl>(
        core::ServiceEndpoint{socket(), "kavrel-service.service", unit_file()});
    p.system_proxy = std::make_shared<desktop_proxy::LinuxSystemProxy>(dir_ / "proxy-values-2.json", false);
    auto seen = std::make_shared<Events>();
    p.events = seen;
    core::CoreConfig config;
    config.seal_key_file = dir_ / "seal.key";
    config.watch_interval = 1s;
    // A separate data directory gives this core its own store and settings, so the proxy is added
    // again and has its own id.
    auto opened = core::AppCore::open(dir_ / "gui-2", std::move(p), config);
    ASSERT_TRUE(opened) << opened.error();
    auto again = *opened;
    auto same = *again->store.lock()->add(socks_proxy(), std::nullopt, std::nullopt);
    {
        auto s = again->settings.lock();
        s->mode = core::ConnMode::Tun;
        s->last_proxy_id = same;
        // With automatic connecting off, the Connected state below should come from adopting the
        // running connection, not from making a new one.
        s->auto_connect = false;
    }
    rt.block_on(core::startup_connect(again));

    auto adopted = core::build_status(*again);
    EXPECT_EQ(adopted.state, core::ConnState::Connected);
    EXPECT_EQ(adopted.mode, core::ConnMode::Tun);
    EXPECT_EQ(adopted.proxy_id, same);
    EXPECT_EQ(adopted.proxy_name, "Máy chủ thử");
    EXPECT_TRUE(seen->saw(core::ConnState::Connected)) << "the adoption is published";
    EXPECT_TRUE(through_proxy());

    // The watch resumed: an engine crash shows, then its recovery.
    kill_engine();
    // Searches the recorded history, so a brief Reconnecting is not missed.
    EXPECT_TRUE(wait_until([&] { return seen->saw(core::ConnState::Reconnecting); }, 5s));
    // Polls the current state, because saw(Connected) has been true since the adoption.
    EXPECT_TRUE(
        wait_until([&] { return core::build_status(*again).state == core::ConnState::Connected; }, 20s));

    // Goes through the adopting core; the fixture's disconnect() would use the first one.
    auto d = rt.block_on(core::disconnect(again));
    ASSERT_TRUE(d) << d.error();
    EXPECT_EQ(d->state, core::ConnState::Disconnected);
}

}  // namespace
}  // namespace kavrel::service_test
