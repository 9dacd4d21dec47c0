// The status snapshot, the service's run states and the failure texts, and connecting in whole-machine mode
// against a scripted service: no processes.
#include <gtest/gtest.h>

#include "connect_fakes.hpp"
#include "kavrel/core/connect/connect.hpp"
#include "kavrel/core/connect/local_engine.hpp"
#include "kavrel/core/connect/service_watch.hpp"
#include "kavrel/rt/runtime.hpp"

namespace kavrel::core::test {
namespace {

using ipc::RunState;

// The password here is the one FlakyEngine puts in its default failure text, which lets a test see
// whether it gets masked.
model::Proxy socks(std::string name = "Máy chủ A") {
    return {std::move(name), "10.9.9.9", 1080, model::protocol::Socks5{"proxy-user", "secret-pw"}};
}

// Sets the run state alone. The other fields keep their defaults, so a test adds just the ones its
// case is about.
ipc::ServiceStatus status(RunState s) {
    ipc::ServiceStatus out;
    out.state = s;
    return out;
}

// Compares the text itself rather than parsed JSON, so a changed key order or a null key left out
// fails as surely as a wrong value.
TEST(StatusJson, ThirteenKeysInOrderNullsIncluded) {
    EXPECT_EQ(
        status_to_json_text(Status{}),
        R"({"state":"disconnected","mode":null,"proxyId":null,"proxyName":null,"since":null,"error":null,)"
        R"("killSwitchActive":false,"serviceInstalled":false,"serviceRunning":false,"exitIp":null,)"
        R"("nextRotationAt":null,"rotationError":null,"rotating":false})");
    // The inner braces fill the connection part, the outer values the rest. The output order
    // differs from this one: the exit address sits in the inner part but is written after the two
    // service flags. The name holds quotes to check escaping.
    Status s{{ConnState::Reconnecting, ConnMode::SystemProxy, -7, "tên \"A\"", 1700000000, "lỗi",
              "203.0.113.9", true},
             true,
             false,
             1700000600,
             "xoay lỗi",
             true};
    EXPECT_EQ(status_to_json_text(s),
              R"({"state":"reconnecting","mode":"systemProxy","proxyId":-7,"proxyName":"tên \"A\"",)"
              R"("since":1700000000,"error":"lỗi","killSwitchActive":true,"serviceInstalled":true,)"
              R"("serviceRunning":false,"exitIp":"203.0.113.9","nextRotationAt":1700000600,)"
              R"("rotationError":"xoay lỗi","rotating":true})");
}

TEST(ServiceFailureText, KillSwitchNoticeAndDetail) {
    struct Case {
        bool kill;
        std::optional<std::string> last;
        std::string want;
    };
    const std::string notice(kKillSwitchNotice);
    // The detail is trimmed first and then judged: " \n boom \r\n" becomes "boom" and is appended
    // to the notice, while "  " becomes empty and leaves the notice alone. Without the kill
    // switch, the trimmed detail is the whole text, and a general text replaces an empty one.
    // U+200B is not white space, so it stays.
    const Case cases[] = {
        {true, " \n boom \r\n", notice + " Chi tiết: boom"},
        {true, "  ", notice},
        {true, std::nullopt, notice},
        {false, std::nullopt, "Lõi sing-box không chạy được"},
        {false, " x ", "x"},
        // Unicode white space around the detail goes too; only blanks is no detail.
        {true, "\u00a0\u3000boom\u2028\u00a0", notice + " Chi tiết: boom"},
        {true, "\u00a0\u2003\u3000", notice},
        {false, "\u00a0\u3000", "Lõi sing-box không chạy được"},
        {false, "\u200bx\u200b", "\u200bx\u200b"},
    };
    for (const auto& c : cases) {
        auto s = status(RunState::Failed);
        s.kill_switch_active = c.kill;
        s.last_error = c.last;
        EXPECT_EQ(service_failure_text(s), c.want);
    }
}

// One service status applied to a record in a given state: the state, error, since and name that follow, and
// whether a status event went out.
TEST(ApplyServiceStatus, RunStatesToConnectionStates) {
    struct Case {
        ConnState before;
        ipc::ServiceStatus status;
        ConnState after;
        std::optional<std::string> error;
        bool event;
    };
    // Builds the status for one row. By default it has no last error and an inactive kill switch.
    auto with = [](RunState s, std::optional<std::string> last = std::nullopt, bool kill = false) {
        auto out = status(s);
        out.last_error = std::move(last);
        out.kill_switch_active = kill;
        return out;
    };
    const std::string stopped(kServiceLeftTun);
    // Stopped is an error just for a record that was Connected or Reconnecting. A record already
    // in Error or Disconnected keeps its old error text and tells nobody. While restarting, the
    // service's own text is kept as it is, blanks included (" exit 2 "), unlike the trimmed
    // failure text.
    const Case cases[] = {
        {ConnState::Connected, with(RunState::Starting), ConnState::Connecting, std::nullopt, true},
        {ConnState::Error, with(RunState::Running), ConnState::Connected, std::nullopt, true},
        {ConnState::Connected, with(RunState::Restarting, " exit 2 "), ConnState::Reconnecting, " exit 2 ",
         true},
        {ConnState::Connected, with(RunState::Restarting), ConnState::Reconnecting,
         "Lõi sing-box dừng bất thường, đang chạy lại", true},
        {ConnState::Connected, with(RunState::Failed, std::nullopt, true), ConnState::Error,
         std::string(kKillSwitchNotice), true},
        {ConnState::Connected, with(RunState::Stopped), ConnState::Error, stopped, true},
        {ConnState::Reconnecting, with(RunState::Stopped), ConnState::Error, stopped, true},
        {ConnState::Error, with(RunState::Stopped), ConnState::Error, "trước", false},
        {ConnState::Disconnected, with(RunState::Stopped), ConnState::Disconnected, "trước", false},
    };
    for (const auto& c : cases) {
        // A fresh core for each row, so the event count starts at zero and nothing carries over
        // from the row before.
        CoreWithFakes f;
        {
            auto conn = f.core->conn.lock();
            conn->state = c.before;
            conn->error = "trước";
            // Must equal the generation passed to apply_service_status below. The later call with
            // 3 stands for a report that belongs to an earlier connection.
            conn->generation = 4;
        }
        apply_service_status(*f.core, 4, c.status);
        auto r = f.record();
        EXPECT_EQ(r.state, c.after) << to_name(c.before) << " + " << ipc::to_name(c.status.state);
        EXPECT_EQ(r.error, c.error) << to_name(c.before) << " + " << ipc::to_name(c.status.state);
        EXPECT_EQ(f.sink->count(), c.event ? 1u : 0u) << to_name(c.before);
        // An older generation changes nothing.
        apply_service_status(*f.core, 3, with(RunState::Running));
        EXPECT_EQ(f.record().state, c.after);
    }
}

TEST(ApplyServiceStatus, SinceAndNameAreKeptWhenTheServiceLeavesThemOut) {
    CoreWithFakes f;
    auto running = status(RunState::Running);
    running.since = 1700000000;
    running.proxy_name = "Tên dịch vụ";
    running.clash_api = ipc::ClashApiInfo{9090, "s3cret"};
    // A new record has generation 0, so both statuses apply without setting one up.
    apply_service_status(*f.core, 0, running);
    // This status has neither start time nor name. The record must keep 1700000000 and the earlier
    // name, and since nothing visible changed, the event count stays at 1.
    apply_service_status(*f.core, 0, status(RunState::Running));
    auto r = f.record();
    EXPECT_EQ(r.since, 1700000000u);
    EXPECT_EQ(r.proxy_name, "Tên dịch vụ");
    EXPECT_EQ(f.sink->count(), 1u) << "an identical status publishes nothing";

    CoreWithFakes g;
    // Here no start time was ever reported, so the record takes one from the clock. The check
    // allows five seconds for a slow run.
    apply_service_status(*g.core, 0, status(RunState::Running));
    auto first = g.record().since;
    ASSERT_TRUE(first);
    EXPECT_GE(*first, now_unix_secs() - 5);
}

// One stored proxy and whole-machine mode, with the service scripted by each test. The runtime is
// declared after the core, so it is destroyed first.
class TunConnect : public ::testing::Test {
  protected:
    CoreWithFakes f;
    rt::Runtime rt;
    std::int64_t id = 0;
    void SetUp() override {
        id = f.add(socks());
        f.set_mode(ConnMode::Tun);
    }
    StatusResult connect() { return rt.block_on(core::connect(f.core, id)); }
    StatusResult disconnect() { return rt.block_on(core::disconnect(f.core)); }
};

TEST_F(TunConnect, RefusalsKeepTheProxyAndSayWhy) {
    // An unknown id is refused before the record is touched: still Disconnected, and no event.
    auto missing = rt.block_on(core::connect(f.core, id + 100));
    EXPECT_EQ(missing, std::unexpected("Không tìm thấy proxy #" + std::to_string(id + 100)));
    EXPECT_EQ(f.record().state, ConnState::Disconnected);
    EXPECT_EQ(f.sink->count(), 0u);

    f.service->set({false, false});
    // From here on the proxy exists, so the attempt is recorded: a Connecting event first, then
    // Error. The record keeps the proxy's id and name, so the failure can still be shown against
    // it.
    EXPECT_EQ(connect(), std::unexpected(std::string(kServiceNotInstalled)));
    auto r = f.record();
    EXPECT_EQ(r.state, ConnState::Error);
    EXPECT_EQ(r.proxy_id, id);
    EXPECT_EQ(r.proxy_name, "Máy chủ A");
    EXPECT_EQ(f.sink->all().front().state, ConnState::Connecting);

    // Installed but not running has its own text, different from the one for a service that is not
    // installed.
    f.service->set({true, false});
    EXPECT_EQ(connect(), std::unexpected(std::string(kServiceNotRunning)));
    // The text for a missing service has to point the user to the mode that works without it.
    EXPECT_TRUE(kServiceNotInstalled.find("chế độ \"Proxy hệ thống\" trong Cài đặt.") !=
                std::string_view::npos);
}

TEST_F(TunConnect, RepliesToTheStartRequest) {
    // want_error holds either the expected error or an empty Status, which just means success. Its
    // fields are not compared; the expected state is in the last member.
    struct Case {
        ServiceReply reply;
        StatusResult want_error;  // only the error matters
        ConnState state;
    };
    auto stopped = status(RunState::Stopped);
    auto stopped_with = stopped;
    stopped_with.last_error = "tun lỗi";
    // A transport error and an Error reply pass their text on unchanged, and a reply of the wrong
    // kind gets a fixed one. For Stopped, the service's last error wins over the general text.
    // Starting already counts as success: connect returns while the state is still Connecting.
    const Case cases[] = {
        {std::unexpected(std::string("Dịch vụ nền không trả lời (hết thời gian chờ)")),
         std::unexpected(std::string("Dịch vụ nền không trả lời (hết thời gian chờ)")), ConnState::Error},
        {ipc::Response(ipc::response::Error{"Lệnh không hợp lệ."}),
         std::unexpected(std::string("Lệnh không hợp lệ.")), ConnState::Error},
        {ipc::Response(ipc::response::Hello{1}), std::unexpected(std::string(kServiceBadReply)),
         ConnState::Error},
        {ipc::Response(stopped), std::unexpected(std::string(kServiceNoTun)), ConnState::Error},
        {ipc::Response(stopped_with), std::unexpected(std::string("tun lỗi")), ConnState::Error},
        {ipc::Response(status(RunState::Failed)), std::unexpected(std::string(kEngineCannotRun)),
         ConnState::Error},
        {ipc::Response(status(RunState::Starting)), Status{}, ConnState::Connecting},
        {ipc::Response(status(RunState::Running)), Status{}, ConnState::Connected},
    };
    // The rows share one core on purpose: each connect starts from the record the row before left,
    // which is what the check on the requests after the loop depends on.
    for (const auto& c : cases) {
        f.service->script({c.reply});
        auto r = connect();
        EXPECT_EQ(r.has_value(), c.want_error.has_value());
        if (!r && !c.want_error) {
            EXPECT_EQ(r.error(), c.want_error.error());
        }
        EXPECT_EQ(f.record().state, c.state);
        if (r) {
            EXPECT_EQ(r->state, c.state);
        }
    }
    // tun after tun: no stop request in between, only start requests.
    for (const auto& req : f.service->sent()) EXPECT_TRUE(std::holds_alternative<ipc::request::Start>(req));
}

TEST_F(TunConnect, StartRequestCarriesTheSettings) {
    {
        auto s = f.core->settings.lock();
        s->ipv6 = Ipv6Choice::Allow;
        s->bypass_lan = false;
        s->dns = DnsChoice::Quad9;
        s->kill_switch = true;
    }
    // One reply is enough, because the watch first asks after its interval and this test ends long
    // before that. For the same reason exactly one request is expected.
    f.service->script({ipc::Response(status(RunState::Running))});
    ASSERT_TRUE(connect());
    auto sent = f.service->sent();
    ASSERT_EQ(sent.size(), 1u);
    // std::get throws when the request is of another kind, so this line also checks that a Start
    // was sent.
    auto start = std::get<ipc::request::Start>(sent[0]);
    EXPECT_EQ(start.proxy, socks());
    EXPECT_EQ(start.options.ipv6, Ipv6Choice::Allow);
    EXPECT_FALSE(start.options.bypass_lan);
    EXPECT_EQ(start.options.dns, DnsChoice::Quad9);
    EXPECT_TRUE(start.options.kill_switch);
    // Routing was not changed above, so the default has to reach the service.
    EXPECT_EQ(start.options.routing, model::Routing::make_default());
}

TEST_F(TunConnect, DisconnectAsksTheServiceToStop) {
    auto running = status(RunState::Running);
    f.service->script({ipc::Response(running)});
    ASSERT_TRUE(connect());

    // The service says it is still running whole-machine mode: the disconnect fails and says so.
    auto still = status(RunState::Running);
    // Differs from the status that answered the connect, so the check on the record below proves
    // that the kill switch is taken from the reply even when the disconnect fails.
    still.kill_switch_active = true;
    f.service->script({ipc::Response(still)});
    EXPECT_EQ(disconnect(), std::unexpected(std::string(kServiceStillTun)));
    auto r = f.record();
    EXPECT_EQ(r.state, ConnState::Error);
    EXPECT_EQ(r.proxy_id, id);
    EXPECT_TRUE(r.kill_switch_active);

    // The record still shows a tun connection, so the next disconnect asks again; the service now stops and
    // reports its kill switch as it is.
    auto stopped = status(RunState::Stopped);
    stopped.kill_switch_active = true;
    f.service->script({ipc::Response(stopped)});
    // A successful stop clears the proxy from the record but not the kill switch: the service may
    // have stopped and still be blocking traffic, and the user has to see that.
    auto d = disconnect();
    ASSERT_TRUE(d);
    EXPECT_EQ(d->state, ConnState::Disconnected);
    EXPECT_EQ(d->proxy_id, std::nullopt);
    EXPECT_TRUE(d->kill_switch_active);
    EXPECT_TRUE(std::holds_alternative<ipc::request::Stop>(f.service->sent().back()));

    // A service that is gone counts as stopped.
    f.service->script({ipc::Response(running)});
    ASSERT_TRUE(connect());
    // The state and the reply must agree that the service is gone. The error reply alone is not
    // what this case is about; together they make the disconnect succeed with the kill switch
    // shown as off.
    f.service->set({true, false});
    f.service->script({std::unexpected(std::string("Dịch vụ nền không chạy"))});
    auto gone = disconnect();
    ASSERT_TRUE(gone);
    EXPECT_FALSE(gone->kill_switch_active);
    // The record has dropped the proxy by now, but the settings still remember which one was used
    // last.
    EXPECT_EQ(f.core->settings_snapshot().last_proxy_id, id);
}

TEST_F(TunConnect, TheWatchFollowsTheServiceAndStopsWithTheConnection) {
    auto running = status(RunState::Running);
    running.since = 1700000000;
    // The connect uses up the single Running reply, so each request of the watch after it gets the
    // fallback error.
    f.service->script({ipc::Response(running)},
                      ServiceReply(std::unexpected(std::string("Dịch vụ nền đóng kết nối"))));
    ASSERT_TRUE(connect());
    // The watch asks after one interval (2 s): a lost service shows as an error with the cause.
    EXPECT_TRUE(
        testkit::wait_for([&] { return f.record().state == ConnState::Error; }, std::chrono::seconds(5)));
    // The text is a fixed lead followed by the cause from the transport, so both parts are
    // checked.
    EXPECT_EQ(f.record().error, "Mất liên lạc với dịch vụ nền: Dịch vụ nền đóng kết nối");
    auto events = f.sink->count();
    // Empties the queue and makes Running the lasting answer. The watch has to survive its own
    // error state, or the record would never return to Connected.
    f.service->script({}, ServiceReply(ipc::Response(running)));
    EXPECT_TRUE(
        testkit::wait_for([&] { return f.record().state == ConnState::Connected; }, std::chrono::seconds(5)));
    EXPECT_EQ(f.record().error, std::nullopt);
    // Exactly one event for the recovery: repeated answers with the same content publish nothing,
    // however often the watch asks.
    EXPECT_EQ(f.sink->count(), events + 1);

    // After a disconnect the watch sends nothing more.
    f.service->script({ipc::Response(status(RunState::Stopped))}, ServiceReply(ipc::Response(running)));
    ASSERT_TRUE(disconnect());
    // Taken after the disconnect has returned, so its Stop request is already counted.
    auto sent = f.service->sent().size();
    // Longer than the 2 s interval, so a watch still alive would have asked at least once. Its
    // Running answer would also have put the record back to Connected.
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    EXPECT_EQ(f.service->sent().size(), sent);
    EXPECT_EQ(f.record().state, ConnState::Disconnected);
}

}  // namespace
}  // namespace kavrel::core::test

namespace kavrel::core::test {
namespace {

// Fails the first starts with a text that names the proxy's password, then (optionally) starts the real
// engine.
class FlakyEngine : public EngineOps {
  public:
    // Without a real engine path each start fails, whatever the number of failures.
    FlakyEngine(int failures, std::optional<std::filesystem::path> real,
                std::string failure = "sing-box dừng ngay khi khởi động (mã 1): auth secret-pw refused")
        : failures_(failures), real_(std::move(real)), failure_(std::move(failure)) {}
    asio::awaitable<std::expected<runner::SingBox, std::string>> start(std::filesystem::path config,
                                                                       std::filesystem::path work_dir,
                                                                       runner::Secrets secrets) override {
        // Recorded before the outcome is decided, so failed starts count too. The path is copied
        // here because it may be moved into the real start below.
        configs.push_back(config);
        given.push_back(secrets);
        // The counter drops on each start. With 1, the first start sees 1 and fails, the second
        // sees 0 and goes to the real engine. Going below zero does no harm, as the test is for
        // greater than zero.
        if (failures_-- > 0 || !real_) co_return std::unexpected(failure_);
        auto starting = start_local_core(*real_, std::move(config), std::move(work_dir), std::move(secrets));
        co_return co_await std::move(starting);
    }
    std::vector<std::filesystem::path> configs;
    std::vector<runner::Secrets> given;  // the secrets each start was to mask the engine's output with
    // Counts from the next start on, replacing what is left of the earlier number.
    void fail_next(int starts) { failures_ = starts; }

  private:
    int failures_;
    std::optional<std::filesystem::path> real_;
    std::string failure_;
};

TEST(LocalConnect, TwoFailedStartsGiveTheMaskedSecondText) {
    // Two failures use up both starts that one connect makes.
    auto engine = std::make_shared<FlakyEngine>(2, std::nullopt);
    CoreWithFakes f(engine);
    f.set_mode(ConnMode::SystemProxy);
    auto id = f.add(socks());
    rt::Runtime rt;
    auto r = rt.block_on(core::connect(f.core, id));
    EXPECT_EQ(
        r, std::unexpected(std::string(
               "Không chạy được lõi sing-box: sing-box dừng ngay khi khởi động (mã 1): auth *** refused")));
    EXPECT_EQ(f.record().state, ConnState::Error);
    // Exactly two starts, each with its own document, and an empty run folder afterwards: the
    // files hold connection settings and must not outlive a failed attempt.
    ASSERT_EQ(engine->configs.size(), 2u);
    EXPECT_NE(engine->configs[0], engine->configs[1]);
    EXPECT_TRUE(std::filesystem::is_empty(f.core->paths.run_dir));
    // The engine has to be up before the desktop is pointed at it, so a failed start leaves no
    // proxy setting to undo.
    EXPECT_EQ(f.proxy->sets, 0) << "the system proxy is not touched";
}

// The real engine refuses a WireGuard pre-shared key of the wrong length and echoes its bytes in hex: neither
// the connect error nor the status (the record, every status event, get_status) may show the key in any form.
TEST(LocalConnect, AShortKeyTheEngineRefusesStaysMasked) {
    auto real = testkit::sing_box_path();
    if (!real) GTEST_SKIP() << "no sing-box";
    struct Case {
        const char* name;
        std::string key;
        std::string hex;
    };
    // Each key appears as stored and as hex, two digits per byte: 16 digits for 8 bytes and 30 for
    // 15. Both forms are searched for, since masking just the stored text would let the echoed
    // bytes through.
    const Case cases[] = {
        {"8 bytes", "EBESExQVFhc=", "1011121314151617"},
        {"15 bytes", "oKGio6SlpqeoqaqrrK2u", "a0a1a2a3a4a5a6a7a8a9aaabacadae"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto engine = std::make_shared<FlakyEngine>(0, *real);
        CoreWithFakes f(engine);
        f.set_mode(ConnMode::SystemProxy);
        auto id = f.add({"wg", "127.0.0.1", 51820,
                         model::protocol::WireGuard{"AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=",
                                                    "xTIBA5rboUvnH4htodjb6e697QjLERt1NAB4mZqp8Dg=",
                                                    c.key,
                                                    {"10.9.0.2/32"},
                                                    std::nullopt,
                                                    std::nullopt}});
        rt::Runtime rt;
        auto r = rt.block_on(core::connect(f.core, id));
        ASSERT_FALSE(r);
        // The lead shows that the failure came from starting the engine. Without this check, an
        // unrelated error would pass the search for the key simply by not mentioning it.
        EXPECT_TRUE(r.error().starts_with("Không chạy được lõi sing-box: ")) << r.error();
        // Gathers the places where the text can surface: the returned error, the record and a
        // freshly built status, with the events added below. A missing error becomes an empty
        // text.
        std::vector<std::string> texts = {r.error(), f.record().error.value_or(""),
                                          build_status(*f.core).error.value_or("")};
        for (const auto& event : f.sink->all()) texts.push_back(event.error.value_or(""));
        for (const auto& text : texts) {
            for (const auto& secret : {c.key, c.hex}) EXPECT_EQ(text.find(secret), std::string::npos) << text;
        }
    }
}

TEST(LocalConnect, ASecondStartWithFreshFileAndPorts) {
    auto real = testkit::sing_box_path();
    if (!real) GTEST_SKIP() << "no sing-box";
    // One failure: the first start fails without running anything, and the second reaches the real
    // engine, so the connect as a whole succeeds.
    auto engine = std::make_shared<FlakyEngine>(1, *real);
    CoreWithFakes f(engine);
    f.set_mode(ConnMode::SystemProxy);
    auto id = f.add(socks());
    rt::Runtime rt;
    auto r = rt.block_on(core::connect(f.core, id));
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->state, ConnState::Connected);
    ASSERT_EQ(engine->configs.size(), 2u);
    EXPECT_NE(engine->configs[0], engine->configs[1]);
    // Each document goes as soon as its engine has started (or failed): the running one has read it.
    EXPECT_FALSE(std::filesystem::exists(engine->configs[0]));
    EXPECT_FALSE(std::filesystem::exists(engine->configs[1]));
    // Checked on both sides of the disconnect: the setting is on while connected and has to be off
    // again afterwards.
    EXPECT_TRUE(f.proxy->current.enabled);
    ASSERT_TRUE(rt.block_on(core::disconnect(f.core)));
    EXPECT_FALSE(f.proxy->current.enabled);
}

// A reconnect takes the system proxy over as it stands (the user's edits in it); when the new engine does not
// come up, the user's own setting goes back and the marker with the watch goes.
TEST(LocalConnect, AReconnectThatDoesNotComeUpPutsTheUsersSettingBack) {
    auto real = testkit::sing_box_path();
    if (!real) GTEST_SKIP() << "no sing-box";
    auto engine = std::make_shared<FlakyEngine>(0, *real);
    CoreWithFakes f(engine);
    f.set_mode(ConnMode::SystemProxy);
    const SystemProxyConfig users{true, "10.0.0.1:8080", "*.corp"};
    // Set before the first connect, so this is the setting the core finds and has to remember as
    // the user's.
    f.proxy->current = users;
    auto id = f.add(socks());
    rt::Runtime rt;
    auto first = rt.block_on(core::connect(f.core, id));
    ASSERT_TRUE(first) << first.error();
    const auto ours = f.proxy->current;
    // Makes sure the first connect really replaced the setting. Otherwise the comparison with the
    // user's at the end would prove nothing.
    ASSERT_NE(ours, users);

    // Two, because a connect makes a second start after a failed one; a single failure would be
    // absorbed and the reconnect would succeed.
    engine->fail_next(2);
    // The count before the reconnect. One more write is allowed, the put-back: restoring the
    // user's setting before trying the new engine and then again would show up as extra writes.
    const int sets = f.proxy->sets;
    auto again = rt.block_on(core::connect(f.core, id));
    ASSERT_FALSE(again);
    EXPECT_EQ(f.proxy->sets, sets + 1)
        << "ours stayed until the new engine failed, then the user's came back";
    EXPECT_EQ(f.proxy->current, users);
    EXPECT_FALSE(std::filesystem::exists(f.core->paths.system_proxy_file));
    EXPECT_EQ(f.record().state, ConnState::Error);
}

// A connect whose write of ours fails half-way, and whose put-back of the user's setting fails too (the
// desktop cannot be written): the connect says so and its marker stays; a Disconnect while the desktop still
// refuses says so and keeps it; once the desktop can be written, a Disconnect leaves the user's own setting.
TEST(LocalConnect, ADisconnectAfterAFailedMovePutsTheUsersSettingBack) {
    auto real = testkit::sing_box_path();
    if (!real) GTEST_SKIP() << "no sing-box";
    auto engine = std::make_shared<FlakyEngine>(0, *real);
    CoreWithFakes f(engine);
    f.set_mode(ConnMode::SystemProxy);
    const SystemProxyConfig users{true, "10.0.0.1:8080", "*.corp"};
    f.proxy->current = users;
    // Stays in force through the connect and the first disconnect, so neither the write nor the
    // put-back can succeed until it is reset to 0 below.
    f.proxy->fail_sets = 1000;
    auto id = f.add(socks());
    rt::Runtime rt;
    auto connected = rt.block_on(core::connect(f.core, id));
    ASSERT_FALSE(connected);
    EXPECT_TRUE(connected.error().starts_with("Không đặt được proxy hệ thống: ")) << connected.error();
    // A refused write still leaves the desktop changed, so the user's setting can no longer be
    // read from there. The marker file has to stay, as it shows that there is something to put
    // back.
    EXPECT_NE(f.proxy->current, users) << "half written";
    EXPECT_TRUE(std::filesystem::exists(f.core->paths.system_proxy_file));

    // The record is in no working connection here, yet the disconnect must still try the put-back.
    // Reporting success would hide that the desktop is not restored, and removing the marker would
    // end the chance of a later try.
    auto refused = rt.block_on(core::disconnect(f.core));
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().starts_with("Không gỡ được proxy hệ thống: ")) << refused.error();
    EXPECT_TRUE(std::filesystem::exists(f.core->paths.system_proxy_file));

    f.proxy->fail_sets = 0;
    // The same call as before, now with a writable desktop: the setting returns in full, and just
    // then may the marker go.
    auto done = rt.block_on(core::disconnect(f.core));
    ASSERT_TRUE(done) << done.error();
    EXPECT_EQ(f.proxy->current, users);
    EXPECT_FALSE(std::filesystem::exists(f.core->paths.system_proxy_file));
    EXPECT_EQ(f.record().state, ConnState::Disconnected);
}

}  // namespace
}  // namespace kavrel::core::test
