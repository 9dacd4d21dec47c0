/*
 * Drives the controller through a fake backend and a fake clock, so states, restart delays and the
 * crash window are tested without an engine or real waiting. Each test sets faults in a shared
 * Script, sends requests through a Controller handle, and compares the replies with the calls the
 * Script recorded. The actor works apart from the test's thread, so shared fields are read under
 * the Script's mutex while it may be busy. A status request doubles as a barrier: exits and due
 * restarts are handled before it is answered. The last tests cover handle lifetime and the bounded
 * queue.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <future>

#include "controller.hpp"
#include "fakes.hpp"
#include "kavrel/redact/redact.hpp"
#include "kavrel/testkit/shown_runs.hpp"
#include "kavrel/testkit/testkit.hpp"

namespace kavrel::service {
namespace {

using namespace std::chrono_literals;
using testing::end_process;
using testing::FakeBackend;
using testing::FakeClock;
using testing::Script;
using Calls = std::vector<std::string>;

// The injected fault texts contain this same password, so a reply that shows it instead of ***
// reveals missing masking.
constexpr std::string_view kPassword = "s3cr3t-pass";

model::Proxy trojan(std::string name = "Nhà", std::string password = std::string(kPassword)) {
    return {std::move(name), "proxy.example", 443, model::protocol::Trojan{std::move(password), {}, {}}};
}

ipc::TunOptions options(bool kill_switch = false, bool bypass_lan = false) {
    return {ipc::Ipv6Choice::Block, bypass_lan, model::DnsChoice::Google, kill_switch, {}};
}

// A controller over the fake backend; the builder can be told to fail.
class ControllerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The backend shares the Script with the fixture, so a test can change faults and read
        // calls while the actor owns the backend.
        auto [controller, done] = Controller::start(
            runtime_, std::make_unique<FakeBackend>(script),
            [this](const model::Proxy& p, const singbox::RunOptions& o) { return build(p, o); }, clock);
        controller_.emplace(std::move(controller));
        done_ = std::move(done);
    }
    void TearDown() override {
        // Releasing the handle ends the actor. Waiting for it matters because the builder lambda
        // holds this, which must not be used after the fixture is gone.
        controller_.reset();
        if (done_.valid()) done_.wait();
    }

    std::expected<json::Doc, std::string> build(const model::Proxy& p, const singbox::RunOptions& o) {
        // Stored before the fault is looked at, so the options of a failed build can be read too.
        last_options = o;
        if (build_error) return std::unexpected(*build_error);
        // The proxy's name and ports go into the document, so two sessions give different
        // configurations and a test can tell which one is in place.
        return json::Doc{{"proxy", p.name}, {"mixed", o.mixed_port}, {"clash", o.clash ? o.clash->port : 0}};
    }

    ipc::Response send(ipc::Request r) { return controller_->handle_sync(std::move(r)); }
    ipc::ServiceStatus status() {
        auto r = send(ipc::request::Status{});
        return std::get<ipc::ServiceStatus>(r);
    }
    ipc::ServiceStatus start_ok(model::Proxy p = trojan(), ipc::TunOptions o = options()) {
        auto r = send(ipc::request::Start{std::move(p), std::move(o)});
        // The message after << is evaluated only on failure, so std::get never asks a successful
        // reply for its error.
        EXPECT_TRUE(std::holds_alternative<ipc::ServiceStatus>(r))
            << std::get<ipc::response::Error>(r).message;
        return std::holds_alternative<ipc::ServiceStatus>(r) ? std::get<ipc::ServiceStatus>(r)
                                                             : ipc::ServiceStatus{};
    }
    std::string start_error(model::Proxy p = trojan(), ipc::TunOptions o = options()) {
        auto r = send(ipc::request::Start{std::move(p), std::move(o)});
        if (auto* e = std::get_if<ipc::response::Error>(&r)) return e->message;
        // Records the failure without ending the test; the empty text returned then fails the
        // caller's comparison as well.
        ADD_FAILURE() << "start succeeded";
        return {};
    }
    // Ends child i as a crash and waits until the actor has seen it.
    ipc::ServiceStatus crash(std::size_t i, std::optional<int> code, std::string tail = {}) {
        end_process(*script->process(i), code, std::move(tail));
        // The actor handles an exit before a queued request, so this reply already shows the state
        // after the crash.
        return status();
    }
    std::optional<std::string> config() {
        std::lock_guard lock(script->mutex);
        return script->config;
    }
    bool stopped(std::size_t i) {
        auto p = script->process(i);
        std::lock_guard lock(p->mutex);
        return p->stopped;
    }

    // Script and clock are declared before the runtime and are destroyed after it, so whatever
    // still runs there can use them.
    std::shared_ptr<Script> script = std::make_shared<Script>();
    std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>();
    std::optional<std::string> build_error;
    singbox::RunOptions last_options;
    rt::Runtime runtime_;
    std::optional<Controller> controller_;
    std::future<void> done_;
};

struct HelloCase {
    std::uint32_t version;
    ipc::Response expected;
};

class HelloTest : public ControllerTest, public ::testing::WithParamInterface<HelloCase> {};

TEST_P(HelloTest, AnswersTheProtocolVersion) {
    EXPECT_EQ(send(ipc::request::Hello{GetParam().version}), GetParam().expected);
}

// Only version 1 is accepted. One above and one below are both refused, and the text names the two
// versions.
INSTANTIATE_TEST_SUITE_P(
    Versions, HelloTest,
    ::testing::Values(
        HelloCase{1, ipc::response::Hello{1}},
        HelloCase{2,
                  ipc::response::Error{
                      "Phiên bản giao thức không khớp (app 2, dịch vụ 1). Hãy cài lại app để app và "
                      "dịch vụ cùng một bản."}},
        HelloCase{0, ipc::response::Error{
                         "Phiên bản giao thức không khớp (app 0, dịch vụ 1). Hãy cài lại app để app và "
                         "dịch vụ cùng một bản."}}));

// Installing updates belongs to UpdateHandler; one that reaches the controller is answered as an
// invalid order.
TEST_F(ControllerTest, UpdateOrdersAreNotTheActorsBusiness) {
    EXPECT_EQ(send(ipc::UpdateRequest{"/f", "2", "", "", ipc::UpdateKind::Full, {}}),
              ipc::Response(ipc::response::Error{"Lệnh không hợp lệ."}));
}

TEST_F(ControllerTest, StartRunsTheEngineAndReportsTheSession) {
    // The first port drawn becomes the mixed port and the second the clash port.
    script->ports = {5001, 5002};
    auto s = start_ok();
    EXPECT_EQ(s, (ipc::ServiceStatus{ipc::RunState::Running, "Nhà", 1700000000,
                                     ipc::ClashApiInfo{5002, script->secret}, false, 0, std::nullopt}));
    // The order is part of the contract: the document is written before it is checked, and checked
    // before the engine is spawned.
    EXPECT_EQ(script->take_calls(),
              (Calls{"free_port", "free_port", "random_secret", "write_config", "check", "spawn"}));
    EXPECT_EQ(last_options.mixed_port, 5001);
    EXPECT_EQ(last_options.dns_remote, "https://8.8.8.8/dns-query");
    EXPECT_EQ(last_options.tun_interface, "Kavrel");
    EXPECT_EQ(last_options.log_level, "warn");
    EXPECT_EQ(last_options.clash, (singbox::ClashApi{5002, script->secret}));
    EXPECT_FALSE(last_options.allow_ipv6);
    EXPECT_FALSE(last_options.local_mode);
    EXPECT_FALSE(last_options.apply_system_proxy);
    EXPECT_FALSE(last_options.fake_ip);
    EXPECT_TRUE(config().has_value());
    // A later status must equal the start's own reply, so both describe the same session.
    EXPECT_EQ(status(), s);
}

TEST_F(ControllerTest, ClashPortIsDrawnAgainWhileItEqualsTheMixedPort) {
    // The first 6000 is the mixed port. The next two equal it and are dropped, and 6001 is taken.
    script->ports = {6000, 6000, 6000, 6001};
    EXPECT_EQ(start_ok().clash_api->port, 6001);
    // After five extra draws the equal port is used all the same.
    script->ports = {7000, 7000, 7000, 7000, 7000, 7000, 7000, 7001};
    // One draw for the mixed port, one for the clash port and five more use up the seven 7000s, so
    // 7001 is never reached.
    EXPECT_EQ(start_ok().clash_api->port, 7000);
}

struct PrepFailure {
    const char* name;
    // May set a fault in the script or in the builder, or change the options of the start.
    std::function<void(Script&, std::optional<std::string>&, ipc::TunOptions&)> arrange;
    std::string expected;  // the reply; the password is masked
};

class StartPreparationFails : public ControllerTest, public ::testing::WithParamInterface<PrepFailure> {};

// Everything up to the engine's check is preparation. If it fails, the old session must go on with
// its engine running and its own configuration back in place.
TEST_P(StartPreparationFails, LeavesTheRunningSessionAlone) {
    script->ports = {5001, 5002};
    // Another name and password than the failing start's, so a mix-up of the two sessions would
    // show.
    auto before = start_ok(trojan("old", "old-pass"));
    auto old_config = config();
    script->take_calls();

    auto o = options();
    GetParam().arrange(*script, build_error, o);
    EXPECT_EQ(start_error(trojan("new"), o), GetParam().expected);
    EXPECT_EQ(status(), before);
    EXPECT_FALSE(stopped(0));
    // In the check row the new document was written before it was refused, so equality here means
    // the old one was restored.
    EXPECT_EQ(config(), old_config);
}

TEST_P(StartPreparationFails, WithoutSessionLeavesNoConfigBehind) {
    auto o = options();
    GetParam().arrange(*script, build_error, o);
    EXPECT_EQ(start_error(trojan("new"), o), GetParam().expected);
    // With no session before it, a failed preparation leaves the idle default status, not Failed.
    EXPECT_EQ(status(), ipc::ServiceStatus{});
    EXPECT_FALSE(config().has_value());
    EXPECT_EQ(script->spawned(), 0u);
}

model::Routing bad_routing() {
    model::Routing r;
    // The empty text in a Domain rule is what makes this routing invalid.
    r.rules.push_back({"r1", true, model::RuleKind::Domain, "", model::RuleAction::Proxy});
    return r;
}

// The builder's text also shows the wrapping: "mật khẩu s3cr3t-pass sai" is masked, then gets a
// prefix and a closing full stop.
INSTANTIATE_TEST_SUITE_P(
    Steps, StartPreparationFails,
    ::testing::Values(PrepFailure{"port",
                                  [](Script& s, auto&, auto&) {
                                      s.port_error = "Không tìm được cổng trống: s3cr3t-pass";
                                  },
                                  "Không tìm được cổng trống: ***"},
                      PrepFailure{"build", [](Script&, auto& b, auto&) { b = "mật khẩu s3cr3t-pass sai"; },
                                  "Proxy không dùng được: mật khẩu *** sai."},
                      PrepFailure{"write",
                                  [](Script& s, auto&, auto&) {
                                      s.write_error = "Không ghi được tệp cấu hình: x";
                                      // Only one write fails, so a later one that puts the old
                                      // document back can still succeed.
                                      s.write_failures_left = 1;
                                  },
                                  "Không ghi được tệp cấu hình: x"},
                      PrepFailure{"check",
                                  [](Script& s, auto&, auto&) {
                                      s.check_error =
                                          "Kiểm tra cấu hình thất bại: password \"s3cr3t-pass\" rejected";
                                  },
                                  "Kiểm tra cấu hình thất bại: password \"***\" rejected"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ControllerTest, InvalidRoutingIsRefusedBeforeAnythingElse) {
    auto o = options();
    o.routing = bad_routing();
    auto message = start_error(trojan(), o);
    EXPECT_TRUE(message.starts_with("Quy tắc chia luồng không hợp lệ: ")) << message;
    EXPECT_TRUE(message.ends_with(".")) << message;
    // No calls at all: the routing is judged before a port is drawn or a file is written.
    EXPECT_EQ(script->take_calls(), Calls{});
}

TEST_F(ControllerTest, ASecondStartReplacesTheSessionFirst) {
    // The first start takes 5001 and 5002, the second 5003 and 5004; the clash port expected below
    // is therefore 5004.
    script->ports = {5001, 5002, 5003, 5004};
    start_ok(trojan("a"), options(true));
    script->take_calls();
    {
        std::lock_guard lock(script->mutex);
        // A new secret for the second start shows that the session does not reuse the old one.
        script->secret = "ffffffffffffffffffffffffffffffff";
    }
    auto s = start_ok(trojan("b"), options(false));
    EXPECT_TRUE(stopped(0));
    EXPECT_EQ(s.proxy_name, "b");
    EXPECT_EQ(s.restarts, 0u);
    EXPECT_EQ(s.clash_api, (ipc::ClashApiInfo{5004, "ffffffffffffffffffffffffffffffff"}));
    EXPECT_FALSE(s.kill_switch_active);
    // The new document is written and checked while the old engine still runs. Only then is the
    // switch lifted and the new engine spawned.
    EXPECT_EQ(script->take_calls(), (Calls{"free_port", "free_port", "random_secret", "write_config", "check",
                                           "firewall_disable", "spawn"}));
}

// Lifting the switch while the old engine still runs would let its traffic out unguarded.
TEST_F(ControllerTest, AStartWithoutTheSwitchStopsTheOldEngineBeforeLiftingIt) {
    start_ok(trojan("a"), options(true));
    // Clears the steps recorded by the first start, so only the replacement is compared below.
    script->take_machine();
    start_ok(trojan("b"), options(false));
    EXPECT_EQ(script->take_machine(), (Calls{"stop 0", "firewall off"}));
    EXPECT_FALSE(script->firewall);
    // Child 1 is the new session's engine, which must be left running.
    EXPECT_FALSE(stopped(1));
}

TEST_F(ControllerTest, KillSwitchIsSetBeforeTheEngineAndOpenedForTheTun) {
    auto s = start_ok(trojan(), options(true, true));
    EXPECT_TRUE(s.kill_switch_active);
    auto calls = script->take_calls();
    // Only the last three calls are compared. The switch is on before the engine can send
    // anything, and the opening for the TUN follows the spawn; "(lan)" comes from bypass_lan.
    EXPECT_EQ(Calls(calls.end() - 3, calls.end()),
              (Calls{"firewall_enable(lan)", "spawn", "firewall_allow_tun"}));
}

// A fault in the middle of a start goes through the failure path like any failed step: the same state as a
// failed engine start, with the internal-error text.
TEST_F(ControllerTest, AFaultAfterTheDocumentIsWrittenEndsTheStartAsAFailure) {
    script->spawn_error = "spawn failed";
    script->spawn_failures_left = 1;
    EXPECT_EQ(start_error(trojan(), options(true)), "spawn failed");
    // The state after an ordinary spawn error serves as the model that the thrown fault is
    // compared with.
    auto failed = status();
    script->spawn_throws = true;
    EXPECT_EQ(start_error(trojan(), options(true)), "Lỗi nội bộ của app");
    auto s = status();
    EXPECT_EQ(s.state, ipc::RunState::Failed);
    EXPECT_EQ(s.clash_api, std::nullopt);
    EXPECT_EQ(s.last_error, "Lỗi nội bộ của app");
    EXPECT_EQ(s.kill_switch_active, failed.kill_switch_active);
    EXPECT_EQ(config(), std::nullopt);
    script->spawn_throws = false;
    // A new start works straight from Failed, so a fault does not leave the actor unusable.
    EXPECT_EQ(start_ok(trojan(), options(true)).state, ipc::RunState::Running);
}

struct CommitFailure {
    const char* name;
    std::function<void(Script&)> arrange;
    std::string expected;
    // False only when the switch itself could not be turned on. After later failures it stays on,
    // so traffic remains blocked.
    bool kill_switch_after;
};

class StartCommitFails : public ControllerTest, public ::testing::WithParamInterface<CommitFailure> {};

// Once the commit has begun there is no old session to return to: the start ends in Failed,
// keeping the proxy's name but no clash API and no configuration.
TEST_P(StartCommitFails, EndsInFailedWithTheMaskedText) {
    GetParam().arrange(*script);
    EXPECT_EQ(start_error(trojan(), options(true)), GetParam().expected);
    auto s = status();
    EXPECT_EQ(s.state, ipc::RunState::Failed);
    EXPECT_EQ(s.last_error, GetParam().expected);
    EXPECT_EQ(s.proxy_name, "Nhà");
    EXPECT_EQ(s.clash_api, std::nullopt);
    EXPECT_EQ(s.kill_switch_active, GetParam().kill_switch_after);
    EXPECT_FALSE(config().has_value());
    // When the kill switch fails, no engine was spawned and there is no child 0 to look at.
    if (script->spawned() > 0) {
        EXPECT_TRUE(stopped(0));
    }

    // Only a stop clears it, the kill switch included.
    auto after_stop = std::get<ipc::ServiceStatus>(send(ipc::request::Stop{}));
    EXPECT_EQ(after_stop, ipc::ServiceStatus{});
}

INSTANTIATE_TEST_SUITE_P(
    Steps, StartCommitFails,
    ::testing::Values(
        CommitFailure{"kill_switch", [](Script& s) { s.enable_error = "nft lỗi s3cr3t-pass"; },
                      "Không bật được kill switch: nft lỗi ***", false},
        CommitFailure{"spawn",
                      [](Script& s) {
                          s.spawn_error = "sing-box dừng ngay khi khởi động (mã 1): s3cr3t-pass";
                          s.spawn_failures_left = 1;
                      },
                      "sing-box dừng ngay khi khởi động (mã 1): ***", true},
        CommitFailure{
            "tun",
            [](Script& s) { s.allow_error = "không thấy card mạng ảo \"Kavrel\" sau khi chạy sing-box"; },
            "Không mở được tường lửa cho card mạng ảo: không thấy card mạng ảo \"Kavrel\" sau khi chạy "
            "sing-box",
            true}),
    [](const auto& info) { return std::string(info.param.name); });

// Credentials of a few characters or of common words: the texts the service hands out keep their words
// readable, the product's own above all, and lose the credential where it stands alone.
TEST_F(ControllerTest, ShortAndCommonWordCredentialsLeaveTheTextsReadable) {
    struct Row {
        std::string user, password;
        std::string cause;  // what the engine's check says
        std::string shown;
    };
    const std::string refused =
        "dial tcp 10.0.0.1:1080: connect: connection refused; outbound/socks[proxy-de]";
    // In the first row "u" and "e" occur only inside longer words, so nothing changes; the second
    // adds a lone "u", which is masked. "de1.example.com" likewise keeps its "de", while the
    // separate "pw" goes.
    const Row rows[] = {
        {"u", "e", refused, refused},
        {"u", "e", refused + " as u", refused + " as ***"},
        {"de", "pw", "de1.example.com: pw refused", "de1.example.com: *** refused"},
        {"proxy", "hình", "proxy hình", "*** ***"},
        {"thất", "bại", "auth thất bại", "auth *** ***"},
    };
    for (const auto& row : rows) {
        script->check_error = "Kiểm tra cấu hình thất bại: " + row.cause;
        model::Proxy socks{"Nhà", "proxy.example", 1080, model::protocol::Socks5{row.user, row.password}};
        // The prefix holds the words "thất bại" itself, so the last row also proves that the
        // product's own text is not masked when the credentials are those words.
        EXPECT_EQ(start_error(socks, options()), "Kiểm tra cấu hình thất bại: " + row.shown)
            << row.user << ":" << row.password;
    }
}

TEST_F(ControllerTest, ACrashRestartsAfterTheDelayAndKeepsTheSession) {
    auto started = start_ok();
    // The tail stands for the engine's last lines; the password in the middle one must be masked
    // in the status.
    auto s = crash(0, 1, "a | b s3cr3t-pass | c");
    EXPECT_EQ(s.state, ipc::RunState::Restarting);
    EXPECT_EQ(s.last_error, "sing-box dừng bất thường (mã 1): a | b *** | c");
    EXPECT_EQ(s.since, started.since);
    // Clients keep using the same port and secret across a restart, so these must not be drawn
    // again.
    EXPECT_EQ(s.clash_api, started.clash_api);

    // The first delay is 1000 ms: at 999 ms nothing has been spawned, and one more millisecond
    // brings the restart.
    clock->advance(999ms);
    EXPECT_EQ(status().state, ipc::RunState::Restarting);
    EXPECT_EQ(script->spawned(), 1u);
    clock->advance(1ms);
    s = status();
    EXPECT_EQ(script->spawned(), 2u);
    EXPECT_EQ(s.state, ipc::RunState::Running);
    EXPECT_EQ(s.restarts, 1u);
    EXPECT_EQ(s.since, started.since);
    EXPECT_EQ(s.clash_api, started.clash_api);
    // The reason for the crash stays visible after the engine runs again.
    EXPECT_EQ(s.last_error, "sing-box dừng bất thường (mã 1): a | b *** | c");
}

// The engine's output is cut (the check's text, each kept line) before it reaches the actor: the check and
// every spawn, restarts too, get the session's secrets to mask it with first.
TEST_F(ControllerTest, TheEngineIsGivenTheSecretsToMaskItsOutputWith) {
    model::Proxy proxy{
        "t", "tuic.example", 443,
        model::protocol::Tuic{"0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0", "tuic-pass", {}, {}, {}}};
    auto secrets = redact::secrets(proxy);
    start_ok(proxy);
    crash(0, 1);
    clock->advance(1s);
    EXPECT_EQ(status().state, ipc::RunState::Running);
    std::lock_guard lock(script->mutex);
    // One check but two spawns: a restart reuses the checked document and does not check it again.
    EXPECT_EQ(script->check_secrets, (std::vector<std::vector<std::string>>{secrets}));
    EXPECT_EQ(script->spawn_secrets, (std::vector<std::vector<std::string>>{secrets, secrets}));
}

// The status shows no spelling of the session's credentials the engine may print: its UUID in capitals, its
// password's text in hex of either case, its password's Base64 broken across two lines.
TEST_F(ControllerTest, TheStatusMasksEverySpellingOfTheSessionsCredentials) {
    start_ok(model::Proxy{
        "t", "tuic.example", 443,
        model::protocol::Tuic{"0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0", "tuic-Pass/word!", {}, {}, {}}});
    struct Row {
        std::string printed, shown;
    };
    // A line break cuts the Base64 text into two pieces. Each becomes *** and the break stays,
    // even when the first piece is the single letter d.
    const Row rows[] = {
        {"user 0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0 unknown", "user *** unknown"},
        {"key 747569632d506173732f776f726421", "key ***"},
        {"key 747569632D506173732F776F726421", "key ***"},
        {"auth dHVpYy1Q\nYXNzL3dvcmQh refused", "auth ***\n*** refused"},
        {"auth d\nHVpYy1QYXNzL3dvcmQh refused", "auth ***\n*** refused"},
    };
    std::string tail, shown;
    for (const auto& row : rows) {
        // Both strings grow in step, joined with " | ", so one crash tests every row and a masking
        // that spills over into a neighbouring row would show.
        tail += (tail.empty() ? "" : " | ") + row.printed;
        shown += (shown.empty() ? "" : " | ") + row.shown;
    }
    EXPECT_EQ(crash(0, 1, tail).last_error, "sing-box dừng bất thường (mã 1): " + shown);
}

// Whatever the engine printed before it ended, in any spelling, letter case, split over lines or cut, the
// status holds no run of a session's secret: its UUID, its password, a Shadowsocks 2022 key, WireGuard keys.
TEST_F(ControllerTest, TheStatusHoldsNoRunOfASecret) {
    const std::string uuid = "0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0";
    const std::string wg_private = "yAnz5TF+lXXJte14tji3zlMNq+hd2rYUIgJBgB3fBmk=";
    struct Case {
        model::Protocol protocol;
        // The values that must not appear in the status. For WireGuard only wg_private is listed;
        // the other two keys are not tested.
        std::vector<std::string> printed;
    };
    const Case cases[] = {
        {model::protocol::Tuic{uuid, "tuic-Pass/word!", {}, {}, {}}, {uuid, "tuic-Pass/word!"}},
        {model::protocol::Shadowsocks{"2022-blake3-aes-128-gcm", "MQvkJTDmWMVA+363rNWYUw==", {}, {}},
         {"MQvkJTDmWMVA+363rNWYUw=="}},
        {model::protocol::WireGuard{wg_private,
                                    "xTIBA5rboUvnH4htodjb6e697QjLERt1NAB4mZqp8Dg=",
                                    "+/////////////////////////////////////////8=",
                                    {"10.0.0.2/32"},
                                    {},
                                    {}},
         {wg_private}},
    };
    std::size_t child = 0;
    for (const auto& c : cases) {
        start_ok(model::Proxy{"t", "h.example", 443, c.protocol});
        std::vector<testkit::Printed> forms;
        for (const auto& secret : c.printed)
            std::ranges::move(testkit::printed_forms(secret), std::back_inserter(forms));
        std::string tail;
        // Each form stands between "auth " and " refused", so readable words separate it from the
        // next.
        for (const auto& form : forms) tail += (tail.empty() ? "auth " : " refused | auth ") + form.text;
        // Each pass starts a new session and so a new child; the counter goes up with it to end
        // the right one.
        auto shown = crash(child++, 1, tail + " refused").last_error.value_or("");
        // Without this an empty status would pass the search below, since it holds no secret
        // either.
        ASSERT_TRUE(shown.starts_with("sing-box dừng bất thường (mã 1): auth ")) << shown;
        for (const auto& form : forms)
            EXPECT_EQ(testkit::shown_run(shown, form), std::nullopt) << form.name << ": " << shown;
        send(ipc::request::Stop{});  // before its restart is due: the next start spawns the next child
    }
}

TEST_F(ControllerTest, AnExitWithoutCodeSaysUnknown) {
    start_ok();
    // With no tail the text ends after the code, without a colon.
    EXPECT_EQ(crash(0, std::nullopt).last_error, "sing-box dừng bất thường (mã không rõ)");
}

TEST_F(ControllerTest, NegativeCodesAreSigned) {
    start_ok();
    // The code must be printed as the signed number it is, not as a large unsigned one.
    EXPECT_EQ(crash(0, -1073741819).last_error, "sing-box dừng bất thường (mã -1073741819)");
}

TEST_F(ControllerTest, RepeatedCrashesBackOffThenGiveUp) {
    start_ok();
    // The delays add up to 28 s, so all six crashes fall within the 60 s window and the sixth one
    // ends the retries.
    const std::chrono::milliseconds delays[] = {1000ms, 2000ms, 5000ms, 10000ms, 10000ms};
    for (std::size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(crash(i, 2, "boom").state, ipc::RunState::Restarting) << i;
        clock->advance(delays[i] - 1ms);
        // One millisecond before the delay is over, the count of engines must still be the old
        // one.
        EXPECT_EQ(script->spawned(), i + 1) << "restart came early after crash " << i + 1;
        clock->advance(1ms);
        EXPECT_EQ(status().state, ipc::RunState::Running) << i;
        EXPECT_EQ(script->spawned(), i + 2);
    }
    auto s = crash(5, 2, "boom");
    EXPECT_EQ(s.state, ipc::RunState::Failed);
    EXPECT_EQ(s.last_error,
              "sing-box dừng bất thường 6 lần trong 60 giây, đã thôi chạy lại. Lần cuối: sing-box dừng bất "
              "thường (mã "
              "2): boom");
    // Five restarts happened; the sixth crash brings none, so it is not counted here.
    EXPECT_EQ(s.restarts, 5u);
    EXPECT_EQ(s.clash_api, std::nullopt);
    EXPECT_FALSE(config().has_value());
    // Even a whole minute later nothing is spawned: Failed does not clear itself when the crashes
    // grow old.
    clock->advance(60s);
    EXPECT_EQ(script->spawned(), 6u);
    EXPECT_EQ(status().state, ipc::RunState::Failed);
}

TEST_F(ControllerTest, CrashesFartherApartThanTheWindowRestartAfterOneSecond) {
    start_ok();
    for (std::size_t i = 0; i < 8; ++i) {
        crash(i, 1);
        clock->advance(1s);
        EXPECT_EQ(status().state, ipc::RunState::Running) << i;
        // With the second above, crashes lie 61 s apart. The one before has always left the
        // window, so the delay stays at 1 s and the limit is never reached.
        clock->advance(60s);
    }
    // The restart count covers the whole session and does not go back when the window empties.
    EXPECT_EQ(status().restarts, 8u);
}

TEST_F(ControllerTest, ACrashExactlySixtySecondsOldStillCounts) {
    start_ok();
    // Crashes at t, t+1, t+3, t+8, t+18 s, then one at t+60 s: six within the window.
    const std::chrono::milliseconds gaps[] = {1000ms, 2000ms, 5000ms, 10000ms, 42000ms};
    for (std::size_t i = 0; i < 5; ++i) {
        crash(i, 1);
        clock->advance(gaps[i]);
        ASSERT_EQ(status().state, ipc::RunState::Running) << i;
    }
    // The first crash is exactly 60 s old here and must still count as the first of six; the
    // window includes its edge.
    EXPECT_EQ(crash(5, 1).state, ipc::RunState::Failed);
}

TEST_F(ControllerTest, AFailedRestartCountsAsACrash) {
    start_ok();
    {
        std::lock_guard lock(script->mutex);
        script->spawn_error = "không chạy được sing-box: s3cr3t-pass";
        // Only the restart's spawn fails; the one after it works again.
        script->spawn_failures_left = 1;
    }
    crash(0, 1);
    clock->advance(1s);
    auto s = status();
    EXPECT_EQ(s.state, ipc::RunState::Restarting);
    // The spawn's own error replaces the crash text, without the abnormal-stop prefix, and is
    // masked as well.
    EXPECT_EQ(s.last_error, "không chạy được sing-box: ***");
    clock->advance(2s);  // second crash in the window: 2 s
    EXPECT_EQ(status().state, ipc::RunState::Running);
}

TEST_F(ControllerTest, StopWhileRestartingCancelsTheRestart) {
    start_ok();
    crash(0, 1);
    EXPECT_EQ(std::get<ipc::ServiceStatus>(send(ipc::request::Stop{})), ipc::ServiceStatus{});
    // Longer than the longest delay of 10 s, so a restart that was not cancelled would have run by
    // now.
    clock->advance(20s);
    EXPECT_EQ(status(), ipc::ServiceStatus{});
    EXPECT_EQ(script->spawned(), 1u);
}

TEST_F(ControllerTest, AnExitIsHandledBeforeAQueuedRequest) {
    start_ok();
    // The actor is not notified, so it has to find the exit when it takes up the status request.
    // Running as the answer would mean the request went first.
    end_process(*script->process(0), 3, "", /*notify=*/false);
    EXPECT_EQ(status().state, ipc::RunState::Restarting);
}

TEST_F(ControllerTest, ADueRestartIsHandledBeforeAQueuedRequest) {
    start_ok();
    EXPECT_EQ(crash(0, 3).state, ipc::RunState::Restarting);
    clock->advance(1s);
    // The restart became due before the request was sent, so the reply must already show the
    // engine running again.
    EXPECT_EQ(status().state, ipc::RunState::Running);
}

TEST_F(ControllerTest, ShutdownStopsEverythingAndLaterRequestsAreRefused) {
    start_ok(trojan(), options(true));
    script->take_calls();
    controller_->shutdown_sync();
    EXPECT_TRUE(stopped(0));
    // Shutdown lifts the kill switch and removes the configuration, so neither is left on the
    // machine once the service has ended.
    EXPECT_EQ(script->take_calls(), (Calls{"firewall_disable", "remove_config"}));
    EXPECT_FALSE(script->firewall);
    EXPECT_EQ(send(ipc::request::Status{}), ipc::Response(ipc::response::Error{"Dịch vụ đang tắt."}));
    controller_->shutdown_sync();  // returns at once
}

TEST(ControllerLifetime, ReleasingEveryHandleEndsTheActor) {
    rt::Runtime runtime;
    auto script = std::make_shared<Script>();
    auto [controller, done] = Controller::start(
        runtime, std::make_unique<FakeBackend>(script),
        [](const model::Proxy&, const singbox::RunOptions&) -> std::expected<json::Doc, std::string> {
            return json::Doc{};
        },
        std::make_shared<FakeClock>());
    {
        auto copy = controller;
        ASSERT_TRUE(std::holds_alternative<ipc::ServiceStatus>(
            copy.handle_sync(ipc::request::Start{trojan(), options()})));
        // Moving empties the outer handle. The copy and the moved one end with this block, so no
        // live handle remains although controller is still in scope.
        auto moved = std::move(controller);
    }
    // Would wait forever if a handle were still counted; the engine must have been stopped by the
    // time it returns.
    done.wait();
    EXPECT_TRUE(script->process(0)->stopped);
}

TEST(ControllerQueue, ManySendersAllGetAnswersInTurn) {
    rt::Runtime runtime;
    auto script = std::make_shared<Script>();
    auto [controller, done] = Controller::start(
        runtime, std::make_unique<FakeBackend>(script),
        [](const model::Proxy&, const singbox::RunOptions&) -> std::expected<json::Doc, std::string> {
            return json::Doc{};
        },
        std::make_shared<FakeClock>());
    std::atomic<int> answered = 0;
    std::vector<std::thread> senders;
    // Twice the 32 places of the queue, so senders may have to wait for room and must still get
    // their answers.
    for (int i = 0; i < 64; ++i)
        senders.emplace_back([&, c = controller] {
            if (std::holds_alternative<ipc::response::Hello>(c.handle_sync(ipc::request::Hello{1})))
                ++answered;
        });
    for (auto& t : senders) t.join();
    EXPECT_EQ(answered, 64);
    controller.shutdown_sync();
    done.wait();
}

// Waits until done() holds, for at most ten seconds.
bool eventually(const std::function<bool()>& done) {
    return testkit::wait_for(done, 10s, 1ms);
}

// The queue holds 32 requests; later senders wait for room in turn. A sender cancelled while it waits never
// reaches the actor; one cancelled after queuing still does.
TEST(ControllerQueue, HoldsThirtyTwoRequestsAndLaterSendersWaitForRoom) {
    // One worker starts the senders in the order they were spawned.
    rt::Runtime runtime(rt::Runtime::Options{.workers = 1, .blocking_threads = 2});
    auto script = std::make_shared<Script>();
    std::promise<void> entered, open;
    std::atomic<int> checks = 0;
    // Blocks only the first check, which holds the actor still while the queue fills. Later checks
    // return at once, as a second set_value would throw. The future is shared because the callback
    // has to be copyable.
    script->on_check = [&entered, &checks, opened = open.get_future().share()] {
        if (checks++ > 0) return;
        entered.set_value();
        opened.wait();
    };
    auto [controller, done] = Controller::start(
        runtime, std::make_unique<FakeBackend>(script),
        [](const model::Proxy&, const singbox::RunOptions&) -> std::expected<json::Doc, std::string> {
            return json::Doc{};
        },
        std::make_shared<FakeClock>());
    // handle_sync blocks until the reply comes, so the first start needs a thread of its own.
    auto busy = std::async(std::launch::async, [c = controller] {
        return c.handle_sync(ipc::request::Start{trojan(), options()});
    });
    entered.get_future().wait();  // the actor now sits in the first start's check

    // Senders 0..31 fill the queue, 32..34 wait. 31 is cancelled once queued, 32 while it waits.
    constexpr std::size_t kSenders = 35;
    std::vector<asio::cancellation_signal> signals(kSenders);
    std::mutex mutex;
    std::vector<std::optional<ipc::Response>> replies(kSenders);
    std::size_t ended = 0;
    auto finished = [&] {
        std::lock_guard lock(mutex);
        return ended;
    };
    std::promise<void> spawned;
    auto ex = runtime.executor();
    asio::post(ex, [&] {
        for (std::size_t i = 0; i < kSenders; ++i) {
            auto on_end = [&, i](std::exception_ptr e, ipc::Response r) {
                std::lock_guard lock(mutex);
                // A cancelled sender ends with an exception, and its reply stays empty.
                if (!e) replies[i] = std::move(r);
                ++ended;
            };
            asio::co_spawn(ex, controller.handle(ipc::request::Start{trojan(), options()}),
                           asio::bind_cancellation_slot(signals[i].slot(), std::move(on_end)));
        }
        // Behind every sender's first step: each has queued its request or waits for room.
        asio::post(ex, [&] { asio::post(ex, [&] { spawned.set_value(); }); });
    });
    spawned.get_future().wait();
    // Sent from the runtime's single worker, because a cancellation signal must not be raised
    // while its coroutine runs on another thread.
    asio::post(ex, [&] {
        signals[31].emit(asio::cancellation_type::terminal);
        signals[32].emit(asio::cancellation_type::terminal);
    });
    // Both must end while the actor is still blocked, so a cancelled sender does not wait for its
    // answer even if its request is already queued.
    ASSERT_TRUE(eventually([&] { return finished() == 2; }));

    open.set_value();
    EXPECT_TRUE(std::holds_alternative<ipc::ServiceStatus>(busy.get()));
    ASSERT_TRUE(eventually([&] { return finished() == kSenders; }));
    for (std::size_t i = 0; i < kSenders; ++i) {
        std::lock_guard lock(mutex);
        if (i == 31 || i == 32) {
            // Neither sender gets a reply, though the request of 31 is still carried out; only the
            // number of checks below tells the two apart.
            EXPECT_FALSE(replies[i].has_value()) << i;
        } else {
            EXPECT_TRUE(replies[i] && std::holds_alternative<ipc::ServiceStatus>(*replies[i])) << i;
        }
    }
    // The busy start, the 32 queued ones and the two that waited behind the cancelled sender.
    EXPECT_EQ(checks, 35);
    controller.shutdown_sync();
    done.wait();
}

}  // namespace
}  // namespace kavrel::service
