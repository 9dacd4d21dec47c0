// The checker's commands through the real dispatcher, with real probes against loopback stand-ins: direct
// HTTP and SOCKS5 proxies, a sing-box serving the engine kinds, the latency endpoint and the exit-IP
// services.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <list>
#include <map>
#include <regex>
#include <set>
#include <thread>

#include "check_support.hpp"
#include "harness.hpp"
#include "kavrel/core/check/feed.hpp"
#include "kavrel/core/connect/local_engine.hpp"
#include "kavrel/testkit/probe_services.hpp"
#include "kavrel/testkit/proxy_farm.hpp"
#include "kavrel/testkit/proxy_servers.hpp"
#include "kavrel/testkit/shown_runs.hpp"
#include "kavrel/testkit/sockets.hpp"
#include "kavrel/testkit/stand_in_engine.hpp"
#include "kavrel/text/base64.hpp"

namespace kavrel::commands::test {
namespace {

using namespace std::chrono_literals;
using testkit::ProxyKind;
using testkit::ProxyMode;
using testkit::ProxyServer;
using testkit::ProxyServerOptions;
namespace p = model::protocol;
namespace fs = std::filesystem;

// An AppCore whose checker asks the loopback stand-ins and starts sing-box from a folder holding a link to
// the real engine.
struct Rig {
    explicit Rig(std::chrono::milliseconds timeout, std::shared_ptr<core::EngineOps> engine = nullptr,
                 const std::function<void(core::CoreConfig&)>& adjust = {}) {
        core::CoreConfig config;
        config.version = "1.10.0";
        config.latency_url = web.latency_url();
        config.ip_api_url = web.ip_api_url();
        config.ipinfo_url = web.ipinfo_url();
        config.ipify_url = web.ipify_url();
        config.probe_timeout = timeout;
        config.install_dir = install.path();
        // Has to come before net_config and the Harness, which both read the configuration; a
        // later change would miss the probes.
        if (adjust) adjust(config);
        // Without a sing-box on the machine no link is made and the rig still works for direct
        // proxies; tests that need the engine ask require_engine first.
        if (auto sb = testkit::sing_box_path()) fs::create_symlink(*sb, install / "sing-box");
        core::CorePlatform platform;
        platform.events = sink;
        platform.net = std::make_shared<ProbeNet>(core::net_config(config));
        // Null unless the test brings its own engine, as the failing and counting ones do.
        platform.engine = std::move(engine);
        harness = std::make_unique<Harness>(platform, config);
    }
    // Many in one transaction; their ids in order.
    std::vector<std::int64_t> add_all(const std::vector<model::Proxy>& proxies) {
        std::vector<store::ProxyInsert> items;
        for (const auto& proxy : proxies)
            items.push_back({proxy, {}, std::nullopt, std::nullopt, std::nullopt});
        auto report = harness->core().store.lock()->insert_batch(items);
        // A short list of ids is an error too, so callers may rely on ids[i] belonging to
        // proxies[i].
        if (!report || report->ids.size() != proxies.size()) throw std::runtime_error("insert failed");
        return report->ids;
    }
    std::int64_t add(const model::Proxy& proxy) {
        auto id = harness->core().store.lock()->add(proxy, std::nullopt, std::nullopt);
        if (!id) throw std::runtime_error("add failed");
        return *id;
    }
    // Gives nothing in three cases: the row can't be read, there is no such row, or it has no
    // check saved. A test that must tell these apart has to look at the columns itself.
    std::optional<store::StoredCheck> stored(std::int64_t id) {
        auto row = harness->core().store.lock()->get(id);
        return row && *row ? (*row)->check : std::nullopt;
    }
    // Only starts the run: the answer comes back while probes are still going, and the results
    // come through the sink. For the ids 4 and 7 the arguments are {"ids":[4,7]}, for none
    // {"ids":[]}.
    Answer check(const std::vector<std::int64_t>& ids) {
        std::string list;
        for (auto id : ids) list += (list.empty() ? "" : ",") + std::to_string(id);
        return harness->call("check_proxies", "{\"ids\":[" + list + "]}");
    }
    // What is left in the run folder, where chunk engines have their configuration files; empty
    // after a run that cleaned up. The iterator throws if the folder itself does not exist.
    std::vector<fs::path> run_files() {
        std::vector<fs::path> out;
        for (const auto& e : fs::directory_iterator(harness->data() / "run")) out.push_back(e.path());
        return out;
    }

    // Declared before the harness, and so destroyed after it: the services and the install folder
    // are still there while the core shuts down.
    testkit::ProbeServices web;
    testkit::TempDir install{"kavrel-install"};
    std::shared_ptr<RecordingSink> sink = std::make_shared<RecordingSink>();
    std::unique_ptr<Harness> harness;
};

// Process ids of the running programs whose command line names the folder (a chunk engine names its
// configuration file in the run folder).
std::set<pid_t> engines_in(const fs::path& folder) {
    const auto pids = testkit::processes_with(folder.string());
    // A set, so that two moments can be compared and the processes seen over time merged without
    // counting one twice.
    return {pids.begin(), pids.end()};
}

// A loopback SOCKS5 proxy; user and password are separate options, so one can be given without the
// other.
model::Proxy socks(std::uint16_t port, std::optional<std::string> user = {},
                   std::optional<std::string> pass = {}) {
    return {"s", "127.0.0.1", port, p::Socks5{std::move(user), std::move(pass)}};
}
model::Proxy http(std::uint16_t port, std::optional<std::string> user = {},
                  std::optional<std::string> pass = {}) {
    return {"h", "127.0.0.1", port, p::Http{std::move(user), std::move(pass), std::nullopt}};
}

// Goes through the slot for the one run from end to end: refused arguments, a cancel with nothing
// running, an empty run, a busy slot, a locked app, and a new run after the old one.
TEST(CheckCommands, ArgumentsSlotAndEmptyRun) {
    Rig rig(20s);
    // Fractions, strings, null, a number one above the largest 64-bit integer, a value that is no
    // list, and no ids at all. None is rounded or converted; each refusal names the command.
    const std::string bad[] = {R"({"ids":[1.5]})",  R"({"ids":["3"]})",
                               R"({"ids":[null]})", R"({"ids":[9223372036854775808]})",
                               R"({"ids":5})",      R"({})"};
    for (const auto& args : bad) {
        auto a = rig.harness->call("check_proxies", args);
        ASSERT_FALSE(a) << args;
        EXPECT_TRUE(a.error().find("check_proxies") != std::string::npos) << a.error();
    }
    // Cancelling with no run going is accepted, however often, and sends no event.
    EXPECT_EQ(rig.harness->call("cancel_check"), Answer("null"));
    EXPECT_EQ(rig.harness->call("cancel_check"), Answer("null"));
    EXPECT_TRUE(rig.sink->progress().empty());

    // An empty run is still a run: it sends its opening event with 0 of 0 and then check-done, so
    // a listener waiting for the end is not left hanging.
    EXPECT_EQ(rig.check({}), Answer("null"));
    ASSERT_TRUE(rig.sink->wait_done(1));
    EXPECT_EQ(rig.sink->progress(), (std::vector<core::CheckProgress>{{0, 0, std::nullopt}}));
    EXPECT_EQ(rig.sink->done(), (std::vector<core::CheckDone>{{0, false}}));
    EXPECT_EQ(core::event_json(rig.sink->progress()[0]), R"({"done":0,"total":0,"item":null})");
    EXPECT_EQ(core::event_json(rig.sink->done()[0]), R"({"total":0,"cancelled":false})");

    // A silent proxy keeps the run going: a second run is refused until this one has ended.
    ProxyServer silent({ProxyKind::Socks5, {}, {}, ProxyMode::Silent});
    ProxyServer good({ProxyKind::Socks5, {}, {}, ProxyMode::Normal, "127.0.0.21"});
    const auto quiet = rig.add(socks(silent.port()));
    const auto live = rig.add(socks(good.port()));
    // Drops the events of the empty run, so the waits and indexes below count from this run's
    // opening event.
    rig.sink->clear();
    // Six ids but a total of 2: the repeats of the silent proxy fall together, and -4 and 99999
    // name no row.
    EXPECT_EQ(rig.check({quiet, quiet, live, quiet, -4, 99999}), Answer("null"));
    EXPECT_EQ(rig.check({live}), Answer(std::unexpected(std::string(core::kCheckBusy))));
    // The opening event and the live proxy's result. The silent one can't report within its 20
    // seconds, so the cancel below meets exactly one finished and one hanging probe.
    ASSERT_TRUE(rig.sink->wait_progress(2));
    // While the app is locked both commands are refused, the cancel too, and the run goes on
    // untouched.
    rig.harness->core().lock.locked = true;
    EXPECT_EQ(rig.check({live}), Answer(std::unexpected(std::string("App đang khoá"))));
    EXPECT_EQ(rig.harness->call("cancel_check"), Answer(std::unexpected(std::string("App đang khoá"))));
    rig.harness->core().lock.locked = false;
    EXPECT_EQ(rig.harness->call("cancel_check"), Answer("null"));
    // Five seconds is well under the 20-second probe timeout, so the end must come from the cancel
    // and not from the silent probe running out of time.
    ASSERT_TRUE(rig.sink->wait_done(1, 5s));
    // The total stays 2 though only one proxy was finished; the flag tells that the run was cut
    // short.
    EXPECT_EQ(rig.sink->done(), (std::vector<core::CheckDone>{{2, true}}));
    auto events = rig.sink->progress();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[1].item->id, live);
    EXPECT_EQ(events[1].item->exit_ip, "127.0.0.21");
    // A probe that was cancelled leaves no trace on its row, neither alive nor dead.
    EXPECT_FALSE(rig.stored(quiet));
    EXPECT_TRUE(rig.stored(live) && rig.stored(live)->alive);
    // Accepted again once check-done has come.
    EXPECT_EQ(rig.check({live}), Answer("null"));
    // The second check-done since the clear: the cancelled run's was the first.
    ASSERT_TRUE(rig.sink->wait_done(2));
}

TEST(CheckCommands, UnreadableRowIsReportedAndNotStored) {
    Rig rig(5s);
    const auto id = rig.add(socks(1, "u", "secret-pw"));
    {
        // The block ends the hold on the store before the lines below lock it again.
        auto store = rig.harness->core().store.lock();
        // Replaces the stored secret by a single zero byte, which the store can't turn back into a
        // proxy, so get fails on the row while the row still exists.
        ASSERT_TRUE(store->connection().exec("UPDATE proxies SET secret = x'00'"));
    }
    auto row = rig.harness->core().store.lock()->get(id);
    ASSERT_FALSE(row);
    EXPECT_EQ(rig.check({id}), Answer("null"));
    ASSERT_TRUE(rig.sink->wait_done(1));
    // The row counts in the total and gets its own event, carrying the store's error text; the run
    // itself ends normally and is not marked as cancelled.
    EXPECT_EQ(rig.sink->progress(),
              (std::vector<core::CheckProgress>{{0, 1, std::nullopt},
                                                {1, 1, core::error_item(id, store::to_text(row.error()))}}));
    EXPECT_EQ(rig.sink->done(), (std::vector<core::CheckDone>{{1, false}}));
    // Reads the column directly: stored() gives nothing for an unreadable row in any case, so it
    // could not show that no check was written.
    auto stored = rig.harness->core().store.lock()->connection().prepare("SELECT checked_at FROM proxies");
    ASSERT_TRUE(stored && *stored->step());
    EXPECT_EQ(stored->column_type(0), store::sqlite::ColumnType::Null);
}

// Calls the saving step directly, without a run, so the hash it compares can be chosen. The hash
// stands for the proxy as it was when probed; if the row has another by now, the result belongs to
// a proxy that is no longer there.
TEST(CheckCommands, SavedOnlyWhileTheProxyIsUnchanged) {
    Rig rig(5s);
    const model::Proxy proxy = socks(1080, "u", "pw");
    const auto id = rig.add(proxy);
    // A counter for a run of two; each save moves it on by one.
    core::RunProgress progress(2);
    core::CheckItem item = core::error_item(id, "x");
    item.alive = true;
    item.latency_ms = 12;
    // Spaces around the address and a lower-case country, to show that the stored columns are
    // trimmed and the country is put in capitals, while the event passes the item on as it came.
    item.exit_ip = " 203.0.113.5 ";
    item.country_code = " vn ";
    item.error.reset();
    // Edited meanwhile (another hash): the row keeps its columns, the event still goes out.
    core::save_check_result(rig.harness->core(), progress, item, "another-hash");
    EXPECT_FALSE(rig.stored(id));
    core::save_check_result(rig.harness->core(), progress, item, store::proxy_dedupe_hash(proxy));
    auto stored = rig.stored(id);
    ASSERT_TRUE(stored);
    EXPECT_TRUE(stored->alive);
    EXPECT_EQ(stored->latency_ms, 12u);
    EXPECT_EQ(stored->exit_ip, "203.0.113.5");
    EXPECT_EQ(stored->country_code, "VN");
    EXPECT_GT(stored->checked_at, 0);
    // The refused save counted as well: 1 of 2, then 2 of 2. Otherwise a proxy edited during a run
    // would keep its progress from reaching the total.
    EXPECT_EQ(rig.sink->progress(), (std::vector<core::CheckProgress>{{1, 2, item}, {2, 2, item}}));
    // A failed check writes over the old exit address and country.
    core::save_check_result(rig.harness->core(), progress, core::error_item(id, "y"),
                            store::proxy_dedupe_hash(proxy));
    stored = rig.stored(id);
    EXPECT_FALSE(stored->alive);
    // Nothing of the earlier success stays behind, or the row would show a dead proxy with a
    // latency and an exit address.
    EXPECT_FALSE(stored->latency_ms || stored->exit_ip || stored->country_code);
}

// What one proxy's result should be. With an address it must be alive through just that one;
// without, it must be dead, with the given text if there is one. The id is filled in when the
// proxy is added.
struct Expect {
    std::int64_t id = 0;
    std::optional<std::string> exit_ip;  // alive through this address
    std::optional<std::string> error;    // dead with this text (any text when empty)
};

// One run over all the kinds together, direct and through the engine, alive and dead. Each live
// proxy has its own exit address, so a result credited to the wrong proxy would show.
TEST(CheckCommands, MixedRunOf120) {
    if (!testkit::require_engine()) return;
    Rig rig(2s);
    testkit::TempDir farm_dir("kavrel-farm");
    std::vector<testkit::FarmSpec> specs;
    const testkit::FarmKind kinds[] = {testkit::FarmKind::Shadowsocks, testkit::FarmKind::Vmess,
                                       testkit::FarmKind::Vless,       testkit::FarmKind::Trojan,
                                       testkit::FarmKind::Hysteria2,   testkit::FarmKind::Tuic};
    for (int i = 0; i < 78; ++i) {
        specs.push_back({kinds[i % 6], "127.0.2." + std::to_string(i + 1), i == 6 || i == 9});
    }
    testkit::ProxyFarm farm(farm_dir.path(), specs);

    std::vector<std::unique_ptr<ProxyServer>> servers;
    std::vector<Expect> expect;
    // Passwords and ids gathered here and added to below; none may turn up in an event's text.
    std::vector<std::string> secrets = farm.secrets();
    std::vector<std::int64_t> ids;
    int next_source = 1;
    auto server = [&](ProxyServerOptions o) -> ProxyServer& {
        o.source = "127.0.1." + std::to_string(next_source++);
        servers.push_back(std::make_unique<ProxyServer>(std::move(o)));
        // The reference stays good while the vector grows, since the vector holds pointers and the
        // servers themselves don't move.
        return *servers.back();
    };
    auto add = [&](const model::Proxy& proxy, Expect e) {
        e.id = rig.add(proxy);
        ids.push_back(e.id);
        expect.push_back(std::move(e));
    };
    for (int i = 0; i < 8; ++i) {
        auto& s = server({ProxyKind::Http});
        add(http(s.port()), {0, "127.0.1." + std::to_string(next_source - 1), {}});
    }
    for (int i = 0; i < 8; ++i) {
        auto& s = server({ProxyKind::Socks5});
        add(socks(s.port()), {0, "127.0.1." + std::to_string(next_source - 1), {}});
    }
    for (int i = 0; i < 6; ++i) {
        std::string user = "user" + std::to_string(i), pass = "pw-http-" + std::to_string(i) + "@x";
        secrets.push_back(pass);
        auto& s = server({ProxyKind::Http, user, pass});
        add(http(s.port(), user, pass), {0, "127.0.1." + std::to_string(next_source - 1), {}});
        // Three of the six servers are tried a second time with a wrong password, so the same
        // server gives one live and one refused proxy. The wrong password is a secret too and must
        // not be shown.
        if (i < 3) {
            secrets.push_back(pass + "-wrong");
            add(http(s.port(), user, pass + "-wrong"), {0, {}, "Sai tên đăng nhập hoặc mật khẩu proxy"});
        }
    }
    for (int i = 0; i < 6; ++i) {
        std::string user = "suser" + std::to_string(i), pass = "pw-socks-" + std::to_string(i);
        secrets.push_back(pass);
        auto& s = server({ProxyKind::Socks5, user, pass});
        add(socks(s.port(), user, pass), {0, "127.0.1." + std::to_string(next_source - 1), {}});
        if (i < 3) {
            secrets.push_back(pass + "-wrong");
            add(socks(s.port(), user, pass + "-wrong"), {0, {}, "Sai tên đăng nhập hoặc mật khẩu proxy"});
        }
    }
    // Two ways to fail after the connection stands: a SOCKS server that answers with a refusal,
    // and an HTTP one that never answers and runs into the rig's two-second timeout.
    for (int i = 0; i < 2; ++i) {
        auto& s = server({ProxyKind::Socks5, {}, {}, ProxyMode::RefuseConnect});
        add(socks(s.port()), {0, {}, "Lỗi giao thức: proxy SOCKS không cho phép kết nối"});
        auto& q = server({ProxyKind::Http, {}, {}, ProxyMode::Silent});
        add(http(q.port()), {0, {}, "Hết thời gian chờ"});
    }
    // Ports where nothing listens, so that connecting itself fails.
    std::list<testkit::net::ClosedPort> closed(2);
    for (int i = 0; const auto& port : closed)
        add(socks(port.port(), {}, std::to_string(i++) + "-closed"), {0, {}, "Không kết nối được tới proxy"});
    // The farm says which of its proxies work. For the others any error text will do, as it
    // depends on the protocol.
    for (const auto& f : farm.proxies()) {
        add(f.proxy, {0, f.alive ? std::optional(f.exit_ip) : std::nullopt, {}});
    }
    // Proxies with a flow the engine does not know. They share the run with good ones of the
    // engine kinds, which must still come out alive; these two must be reported dead without their
    // id in the text.
    for (int i = 0; i < 2; ++i) {
        std::string uuid = "0c5e6a1f-2b3d-4e5f-8a9b-00000000000" + std::to_string(i);
        secrets.push_back(uuid);
        add({"bad", "127.0.0.1", 9, p::Vless{uuid, "bogus-flow", std::nullopt, std::nullopt}}, {0, {}, {}});
    }
    // 8 + 8 plain, 9 + 9 with passwords, 4 that refuse or keep silent, 2 closed, 78 from the farm
    // and 2 with a bad flow.
    ASSERT_EQ(ids.size(), 120u);

    ASSERT_EQ(rig.check(ids), Answer("null"));
    ASSERT_TRUE(rig.sink->wait_done(1, 300s));
    EXPECT_EQ(rig.sink->done(), (std::vector<core::CheckDone>{{120, false}}));
    auto events = rig.sink->progress();
    // The opening event and one for each proxy.
    ASSERT_EQ(events.size(), 121u);
    std::map<std::int64_t, core::CheckItem> items;
    std::set<std::uint64_t> dones;
    // Starts at 1 to pass over the opening event, which has no item.
    for (std::size_t i = 1; i < events.size(); ++i) {
        ASSERT_TRUE(events[i].item);
        EXPECT_EQ(events[i].total, 120u);
        dones.insert(events[i].done);
        EXPECT_TRUE(items.emplace(events[i].item->id, *events[i].item).second) << "reported twice";
        // Searches the whole event as it is sent out, so a secret in any field is found, not just
        // one in the error.
        const std::string text = core::event_json(events[i]);
        for (const auto& s : secrets) EXPECT_EQ(text.find(s), std::string::npos) << s << " in " << text;
    }
    // Results come in no fixed order, so the counts are gathered in a set: a count sent twice
    // would leave fewer than 120.
    EXPECT_EQ(dones.size(), 120u);
    EXPECT_EQ(*dones.rbegin(), 120u);
    for (const auto& e : expect) {
        SCOPED_TRACE("proxy " + std::to_string(e.id));
        ASSERT_TRUE(items.count(e.id));
        const auto& item = items[e.id];
        // Event and row must agree: dead proxies are stored as well, with neither latency nor exit
        // address nor country.
        auto stored = rig.stored(e.id);
        ASSERT_TRUE(stored);
        EXPECT_EQ(item.alive, e.exit_ip.has_value()) << item.error.value_or("");
        EXPECT_EQ(stored->alive, item.alive);
        EXPECT_EQ(stored->latency_ms.has_value(), item.alive);
        EXPECT_EQ(item.exit_ip, e.exit_ip);
        EXPECT_EQ(stored->exit_ip, e.exit_ip);
        if (e.exit_ip) {
            EXPECT_EQ(stored->country_code, testkit::country_for(*e.exit_ip));
            EXPECT_EQ(item.country, "Land " + testkit::country_for(*e.exit_ip));
            EXPECT_FALSE(item.error);
        } else {
            EXPECT_FALSE(stored->country_code);
            ASSERT_TRUE(item.error);
            if (e.error) {
                EXPECT_EQ(*item.error, *e.error);
            }
        }
    }
    // The chunk engines' configuration files hold the proxies' secrets, so none may stay on disk
    // after the run.
    EXPECT_TRUE(rig.run_files().empty());
}

// Fails the first starts (with a secret in the text, as written and in Base64), then starts the engine
// through the runner.
class FlakyEngine : public core::EngineOps {
  public:
    FlakyEngine(fs::path sing_box, int failures, std::string secret)
        : sing_box_(std::move(sing_box)), failures_(failures), secret_(std::move(secret)) {}
    // The paths and secrets are taken by value, so the coroutine owns them while it is suspended.
    // A start is counted and its file noted before it is known whether it fails.
    asio::awaitable<std::expected<runner::SingBox, std::string>> start(fs::path config, fs::path work_dir,
                                                                       runner::Secrets secrets) override {
        ++starts;
        files.push_back(config);
        // Counts down on each start: with 1 the first fails and the second goes through, with 0
        // none fails. Going below zero changes nothing.
        if (failures_-- > 0)
            co_return std::unexpected("sing-box dừng: bad " + secret_ + " " + text::encode_base64(secret_));
        co_return co_await core::start_local_core(sing_box_, config, work_dir, std::move(secrets));
    }
    int starts = 0;
    std::vector<fs::path> files;

  private:
    fs::path sing_box_;
    int failures_;
    std::string secret_;
};

TEST(CheckCommands, ChunkEngineThatFails) {
    if (!testkit::require_engine()) return;
    testkit::TempDir farm_dir("kavrel-farm");
    testkit::ProxyFarm farm(farm_dir.path(), {{testkit::FarmKind::Shadowsocks, "127.0.3.1"},
                                              {testkit::FarmKind::Vmess, "127.0.3.2"}});
    // The password of a proxy in the chunk, so it is among the secrets the checker has to mask in
    // the engine's text.
    const std::string secret = std::get<p::Shadowsocks>(farm.proxies()[0].proxy.protocol).password;
    struct Case {
        int failures;
        bool alive;
    };
    // With five failures both attempts fail; with one the second attempt succeeds. Either way
    // there are two starts, so a chunk gets one retry and no more.
    for (auto c : {Case{5, false}, Case{1, true}}) {
        auto engine = std::make_shared<FlakyEngine>(*testkit::sing_box_path(), c.failures, secret);
        Rig rig(3s, engine);
        std::vector<std::int64_t> ids;
        for (const auto& f : farm.proxies()) ids.push_back(rig.add(f.proxy));
        ASSERT_EQ(rig.check(ids), Answer("null"));
        ASSERT_TRUE(rig.sink->wait_done(1));
        auto events = rig.sink->progress();
        ASSERT_EQ(events.size(), 3u);
        for (std::size_t i = 1; i < 3; ++i) {
            EXPECT_EQ(events[i].item->alive, c.alive);
            // When the engine won't run, nothing is known about the proxies: they are reported
            // with the reason, but their rows keep what they had.
            EXPECT_EQ(rig.stored(events[i].item->id).has_value(), c.alive);
            if (!c.alive) {
                // Two masks, one for the password as written and one for its Base64 form.
                EXPECT_EQ(events[i].item->error,
                          "Không chạy được lõi sing-box để kiểm tra: sing-box dừng: bad *** ***");
            }
        }
        EXPECT_EQ(engine->starts, 2);
        ASSERT_EQ(engine->files.size(), 2u);
        // The retry writes a file under a new name, and both are gone at the end, the failed
        // attempt's as well.
        EXPECT_NE(engine->files[0], engine->files[1]);
        for (const auto& f : engine->files) {
            EXPECT_TRUE(std::regex_match(f.filename().string(), std::regex("check-[0-9a-f]{12}\\.json")));
            EXPECT_FALSE(fs::exists(f));
        }
    }
}

// A chunk engine that prints every spelling of its proxies' secrets and ends: each check result says why
// without a run of any secret.
TEST(CheckCommands, AChunkEnginesOutputHoldsNoRunOfASecret) {
    const std::string uuid = "0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0", password = "S3cretPassw0rd-xyz",
                      ss_key = "MQvkJTDmWMVA+363rNWYUw==",
                      wg_key = "yAnz5TF+lXXJte14tji3zlMNq+hd2rYUIgJBgB3fBmk=";
    // One proxy of each kind with its own secret, all in one chunk, so each result's text comes
    // from an engine that printed all four secrets.
    const std::vector<model::Proxy> proxies = {
        {"v", "10.9.9.1", 443, p::Vless{uuid, std::nullopt, {}, {}}},
        {"t", "10.9.9.2", 443, p::Trojan{password, {}, {}}},
        {"s", "10.9.9.3", 443, p::Shadowsocks{"2022-blake3-aes-128-gcm", ss_key, {}, {}}},
        {"w", "10.9.9.4", 51820,
         p::WireGuard{
             wg_key, "xTIBA5rboUvnH4htodjb6e697QjLERt1NAB4mZqp8Dg=", std::nullopt, {"10.0.0.2/32"}, {}, {}}},
    };
    // The engine's last lines reach the results: one form of each secret a line, a few lines a run.
    std::vector<std::vector<testkit::Printed>> forms;
    // For each secret, its spellings that fit on one line. One with a line break would spread over
    // several of the lines printed below and upset their count.
    for (const auto& secret : {uuid, password, ss_key, wg_key}) {
        forms.emplace_back();
        for (auto& form : testkit::printed_forms(secret))
            if (form.text.find('\n') == std::string::npos) forms.back().push_back(std::move(form));
    }
    testkit::TempDir engine_dir("kavrel-stand-in");
    // Only the last kEarlyExitTailLines lines an engine printed are shown, so the forms are taken
    // that many at a time, each group with a fresh engine and rig. No printed form can then pass
    // merely because it was cut off.
    for (std::size_t first = 0; first < forms[0].size(); first += runner::kEarlyExitTailLines) {
        std::string printed;
        for (std::size_t i = first; i < first + runner::kEarlyExitTailLines; ++i) {
            // One line holds one form of each of the four secrets. The remainder starts a secret's
            // forms over when it has fewer than the first, or when the last group runs past the
            // end.
            for (const auto& of_secret : forms)
                printed += "auth " + of_secret[i % of_secret.size()].text + " refused; ";
            printed += "\n";
        }
        auto engine = std::make_shared<core::LocalEngineOps>(
            testkit::stand_in_engine(KAVREL_FAKE_ENGINE, engine_dir.path(), printed));
        Rig rig(3s, engine);
        auto ids = rig.add_all(proxies);
        ASSERT_EQ(rig.check(ids), Answer("null"));
        ASSERT_TRUE(rig.sink->wait_done(1));
        std::size_t items = 0;
        for (const auto& event : rig.sink->progress()) {
            // The opening event has no item and says nothing of the engine.
            if (!event.item) continue;
            ++items;
            ASSERT_TRUE(event.item->error);
            const auto& shown = *event.item->error;
            EXPECT_TRUE(shown.starts_with("Không chạy được lõi sing-box để kiểm tra: ")) << shown;
            // The same indexes as when printing, so the search is for the forms this engine has
            // just put out.
            for (std::size_t i = first; i < first + runner::kEarlyExitTailLines; ++i)
                for (const auto& of_secret : forms) {
                    const auto& form = of_secret[i % of_secret.size()];
                    EXPECT_EQ(testkit::shown_run(shown, form), std::nullopt) << form.name << ": " << shown;
                }
        }
        // Makes sure that all four proxies were looked at; without results the loop above would
        // pass with nothing compared.
        EXPECT_EQ(items, proxies.size());
    }
}

// Direct probes and probes through the engine share one limit: never more than 16 at once, and 16 when
// there is enough to do.
TEST(CheckCommands, SixteenProbesAtOnce) {
    if (!testkit::require_engine()) return;
    testkit::TempDir farm_dir("kavrel-farm");
    std::vector<testkit::FarmSpec> specs;
    for (int i = 0; i < 24; ++i)
        specs.push_back({testkit::FarmKind::Vmess, "127.0.7." + std::to_string(i + 1)});
    testkit::ProxyFarm farm(farm_dir.path(), specs);
    Rig rig(5s);
    // Each answer of the services takes 150 ms, so the probes overlap long enough for the limit to
    // fill up; with quick answers the peak could stay below 16.
    rig.web.delay_ms = 150;
    std::vector<std::unique_ptr<ProxyServer>> servers;
    std::vector<std::int64_t> ids;
    // 24 proxies probed directly and 24 through the engine, mixed in the list. Either group alone
    // could fill the limit, so two separate limits would let the peak go above 16.
    for (int i = 0; i < 24; ++i) {
        servers.push_back(std::make_unique<ProxyServer>(ProxyServerOptions{ProxyKind::Socks5}));
        ids.push_back(rig.add(socks(servers.back()->port())));
        ids.push_back(rig.add(farm.proxies()[static_cast<std::size_t>(i)].proxy));
    }
    ASSERT_EQ(rig.check(ids), Answer("null"));
    ASSERT_TRUE(rig.sink->wait_done(1));
    std::size_t alive = 0;
    for (const auto& e : rig.sink->progress()) alive += e.item && e.item->alive ? 1 : 0;
    EXPECT_EQ(alive, 48u);
    // Measured where the requests arrive. Equality checks both sides: never above the limit, and
    // the limit reached.
    EXPECT_EQ(rig.web.max_in_flight(), 16);
}

// A limit of 0 probes counts as one, a chunk size of 0 as one proxy per engine.
TEST(CheckCommands, ZeroLimitsCountAsOne) {
    if (!testkit::require_engine()) return;
    testkit::TempDir farm_dir("kavrel-farm");
    testkit::ProxyFarm farm(farm_dir.path(), {{testkit::FarmKind::Shadowsocks, "127.0.3.21"},
                                              {testkit::FarmKind::Trojan, "127.0.3.22"}});
    // No failures asked for: the engine serves here to count the starts.
    auto engine = std::make_shared<FlakyEngine>(*testkit::sing_box_path(), 0, "");
    Rig rig(3s, engine, [](core::CoreConfig& c) {
        c.check_concurrency = 0;
        c.check_batch_size = 0;
    });
    std::vector<std::int64_t> ids;
    for (const auto& f : farm.proxies()) ids.push_back(rig.add(f.proxy));
    ASSERT_EQ(rig.check(ids), Answer("null"));
    ASSERT_TRUE(rig.sink->wait_done(1));
    // Two proxies at one per engine make two starts.
    EXPECT_EQ(engine->starts, 2);
    for (const auto& e : rig.sink->progress()) {
        if (e.item) {
            EXPECT_TRUE(e.item->alive) << e.item->error.value_or("");
        }
    }
}

// Cancelled while the chunk engine is still in its start-up window: nothing is reported for the chunk, the
// engine and its file are gone.
TEST(CheckCommands, CancelWhileTheEngineStarts) {
    if (!testkit::require_engine()) return;
    testkit::TempDir farm_dir("kavrel-farm");
    testkit::ProxyFarm farm(farm_dir.path(), {{testkit::FarmKind::Vmess, "127.0.3.11"}});
    Rig rig(3s);
    const auto id = rig.add(farm.proxies()[0].proxy);
    ASSERT_EQ(rig.check({id}), Answer("null"));
    // The opening event comes before any result, so this returns as soon as the run has begun.
    ASSERT_TRUE(rig.sink->wait_progress(1));
    std::this_thread::sleep_for(300ms);
    const fs::path run_dir = rig.harness->data() / "run";
    // Makes sure the cancel meets a living engine; without it the checks below would also pass if
    // none had been started yet.
    ASSERT_EQ(engines_in(run_dir).size(), 1u) << "the engine is in its start-up window";
    ASSERT_EQ(rig.harness->call("cancel_check"), Answer("null"));
    ASSERT_TRUE(rig.sink->wait_done(1, 5s));
    // Gone by the time check-done is out, not merely on its way.
    EXPECT_EQ(engines_in(run_dir), std::set<pid_t>{});
    EXPECT_EQ(rig.sink->done(), (std::vector<core::CheckDone>{{1, true}}));
    // Just the opening event: the proxy whose engine was still starting is neither reported nor
    // stored.
    EXPECT_EQ(rig.sink->progress().size(), 1u);
    EXPECT_FALSE(rig.stored(id));
    EXPECT_TRUE(rig.run_files().empty());
}

// The chunks' engines follow one another: each chunk has its own engine, and a run never has two of them
// alive at once.
TEST(CheckCommands, ChunkEnginesOneAtATime) {
    if (!testkit::require_engine()) return;
    testkit::TempDir farm_dir("kavrel-farm");
    std::vector<testkit::FarmSpec> specs;
    for (int i = 0; i < 6; ++i)
        specs.push_back({i % 2 ? testkit::FarmKind::Vmess : testkit::FarmKind::Trojan,
                         "127.0.3." + std::to_string(31 + i)});
    testkit::ProxyFarm farm(farm_dir.path(), specs);
    // Six proxies at two per engine need three engines.
    Rig rig(3s, nullptr, [](core::CoreConfig& c) { c.check_batch_size = 2; });
    std::vector<std::int64_t> ids;
    for (const auto& f : farm.proxies()) ids.push_back(rig.add(f.proxy));
    const fs::path run_dir = rig.harness->data() / "run";
    std::set<pid_t> seen;
    std::size_t most = 0;
    std::atomic<bool> watching{true};
    // Looks at the processes every 10 ms while the run goes on, gathering all ids seen and the
    // largest number at one moment. Only the flag is atomic: the set and the maximum are read
    // after the join, when the thread is done with them.
    std::thread watcher([&] {
        while (watching) {
            auto now = engines_in(run_dir);
            most = std::max(most, now.size());
            seen.insert(now.begin(), now.end());
            std::this_thread::sleep_for(10ms);
        }
    });
    ASSERT_EQ(rig.check(ids), Answer("null"));
    // The outcome is kept and checked after the join, because an ASSERT returns from the test, and
    // destroying a thread that is not joined ends the program.
    const bool ended = rig.sink->wait_done(1);
    watching = false;
    watcher.join();
    ASSERT_TRUE(ended);
    // Three different processes over the whole run, yet never more than one at a time: each
    // chunk's engine is gone before the next one starts.
    EXPECT_EQ(seen.size(), 3u);
    EXPECT_EQ(most, 1u);
    EXPECT_EQ(rig.sink->done(), (std::vector<core::CheckDone>{{6, false}}));
    for (const auto& e : rig.sink->progress()) {
        if (e.item) {
            EXPECT_TRUE(e.item->alive) << e.item->error.value_or("");
        }
    }
}

// The proxy's certificate is trusted only when its record says insecure; the services behind it are
// checked as always.
TEST(CheckCommands, HttpsProxyCertificate) {
    if (!testkit::require_engine()) return;
    testkit::TempDir farm_dir("kavrel-farm");
    testkit::ProxyFarm farm(farm_dir.path(), {{testkit::FarmKind::Https, "127.0.3.9"}});
    Rig rig(3s);
    model::Proxy trusted = farm.proxies()[0].proxy;
    // The same proxy but for the insecure flag, so the different outcomes can only come from the
    // certificate check.
    model::Proxy strict = trusted;
    std::get<p::Http>(strict.protocol).tls->insecure = false;
    const auto a = rig.add(trusted), b = rig.add(strict);
    ASSERT_EQ(rig.check({a, b}), Answer("null"));
    ASSERT_TRUE(rig.sink->wait_done(1));
    std::map<std::int64_t, core::CheckItem> items;
    for (const auto& e : rig.sink->progress()) {
        if (e.item) items[e.item->id] = *e.item;
    }
    EXPECT_TRUE(items[a].alive) << items[a].error.value_or("");
    EXPECT_EQ(items[a].exit_ip, "127.0.3.9");
    EXPECT_FALSE(items[b].alive);
    // Only the opening is compared, since the rest of the text comes from the TLS error.
    EXPECT_TRUE(items[b].error && items[b].error->starts_with("Lỗi giao thức: "))
        << items[b].error.value_or("");
}

TEST(CheckCommands, CancellingMidRunStopsAtOnceAndStoresNothingMore) {
    if (!testkit::require_engine()) return;
    // A long probe timeout, so the silent proxies hang until the cancel, and a quick end can't be
    // mistaken for their timeouts.
    Rig rig(30s);
    testkit::TempDir farm_dir("kavrel-farm");
    std::vector<testkit::FarmSpec> specs;
    for (int i = 0; i < 20; ++i)
        specs.push_back({testkit::FarmKind::Shadowsocks, "127.0.4." + std::to_string(i + 1)});
    testkit::ProxyFarm farm(farm_dir.path(), specs);
    std::vector<std::unique_ptr<ProxyServer>> servers;
    std::vector<std::int64_t> ids;
    for (int i = 0; i < 6; ++i) {
        servers.push_back(std::make_unique<ProxyServer>(ProxyServerOptions{ProxyKind::Socks5}));
        ids.push_back(rig.add(socks(servers.back()->port())));
    }
    for (int i = 0; i < 40; ++i) {
        servers.push_back(
            std::make_unique<ProxyServer>(ProxyServerOptions{ProxyKind::Http, {}, {}, ProxyMode::Silent}));
        ids.push_back(rig.add(http(servers.back()->port())));
    }
    for (const auto& f : farm.proxies()) ids.push_back(rig.add(f.proxy));
    ASSERT_EQ(rig.check(ids), Answer("null"));
    // The opening event and six results, as many as there are working direct proxies in the list.
    ASSERT_TRUE(rig.sink->wait_progress(7));
    // Lets the remaining probes get under way, so the cancel finds work in progress.
    std::this_thread::sleep_for(300ms);
    auto cancelled_at = std::chrono::steady_clock::now();
    EXPECT_EQ(rig.harness->call("cancel_check"), Answer("null"));
    ASSERT_TRUE(rig.sink->wait_done(1, 10s));
    // Far below the 30-second timeout: hanging probes are broken off, not waited for.
    EXPECT_LT(std::chrono::steady_clock::now() - cancelled_at, 4s);
    EXPECT_EQ(rig.sink->done(), (std::vector<core::CheckDone>{{66, true}}));
    // Less one for the opening event.
    const auto reported = rig.sink->progress().size() - 1;
    EXPECT_GE(reported, 6u);
    EXPECT_LT(reported, 66u);
    std::size_t stored = 0;
    for (auto id : ids) stored += rig.stored(id) ? 1 : 0;
    // A result is either both sent and saved or neither, even for the probes that were ending when
    // the cancel came.
    EXPECT_EQ(stored, reported);
    // Gives a stray probe time to report after check-done; the count must not move.
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(rig.sink->progress().size() - 1, reported);
    EXPECT_TRUE(rig.run_files().empty());
    // No chunk engine outlives the run.
    EXPECT_EQ(engines_in(rig.harness->data() / "run"), std::set<pid_t>{});
}

// A request's ids each once, at its first place, whatever their order and repeats.
TEST(CheckFeed, FirstOfEach) {
    using Ids = std::vector<std::int64_t>;
    // Pairs of the ids asked for and what remains. The order is never sorted: 3, 1, 2, 1, 3 gives
    // 3, 1, 2. Negative ids and the two ends of the 64-bit range are treated like the others.
    const std::pair<Ids, Ids> cases[] = {
        {{}, {}},
        {{5, 5, 7, 5}, {5, 7}},
        {{3, 1, 2, 1, 3}, {3, 1, 2}},
        {{1, 2, 3}, {1, 2, 3}},
        {{-4, INT64_MAX, -4, INT64_MIN}, {-4, INT64_MAX, INT64_MIN}},
        {{9, 8, 7}, {9, 8, 7}},
    };
    for (const auto& [ids, once] : cases) EXPECT_EQ(core::first_of_each(ids), once);
}

// Each branch walks the ids in their order a batch at a time and takes the rows of its kinds: read, or
// unreadable; ids without a row give nothing, and every row goes to exactly one branch.
TEST(CheckFeed, BranchesTakeTheirRowsInTheIdsOrder) {
    Rig rig(5s);
    std::vector<model::Proxy> proxies;
    // Three kinds in turn on ports 1000 to 1599: SOCKS5 and HTTP go to the direct branch, VLESS to
    // the engine's, so the direct one has 400 rows and the other 200.
    for (int i = 0; i < 600; ++i) {
        const auto port = static_cast<std::uint16_t>(1000 + i);
        const p::Vless vless{"0c5e6a1f-2b3d-4e5f-8a9b-000000000001", std::nullopt, std::nullopt,
                             std::nullopt};
        proxies.push_back(i % 3 == 0   ? socks(port)
                          : i % 3 == 1 ? http(port)
                                       : model::Proxy{"v", "127.0.0.1", port, vless});
    }
    const auto ids = rig.add_all(proxies);
    std::map<std::int64_t, bool> direct;  // by id
    for (std::size_t i = 0; i < ids.size(); ++i) direct[ids[i]] = i % 3 != 2;
    {
        auto store = rig.harness->core().store.lock();
        // Makes two rows unreadable, one for each branch: 7 is an HTTP row, since 7 % 3 = 1, and 8
        // a VLESS one, since 8 % 3 = 2. Each branch must hand out its own as failed.
        ASSERT_TRUE(store->connection().exec("UPDATE proxies SET tags = 'oops' WHERE id IN (" +
                                             std::to_string(ids[7]) + ", " + std::to_string(ids[8]) + ")"));
    }
    // Backwards, with ids that name no row.
    std::vector<std::int64_t> order(ids.rbegin(), ids.rend());
    // Two ids without a row in the middle of the list, which makes 602 ids for 600 rows.
    order.insert(order.begin() + 300, {999999, -1});
    auto shared = std::make_shared<const std::vector<std::int64_t>>(order);
    EXPECT_EQ(core::count_rows(rig.harness->core(), order), 600u);
    std::map<std::int64_t, int> seen;
    for (auto branch : {core::CheckBranch::Direct, core::CheckBranch::Engine}) {
        // Both feeds walk the one shared list, each with a place of its own, so neither depends on
        // how far the other has come.
        core::CheckFeed feed(shared, branch);
        std::vector<std::int64_t> got;
        std::size_t reads = 0;
        while (!feed.done()) {
            ++reads;
            for (const auto& input : feed.next(rig.harness->core())) {
                // The inputs are of several types, readable and failed; all have an id, so one
                // visitor serves them all.
                const auto id = std::visit([](const auto& i) { return i.id; }, input);
                got.push_back(id);
                ++seen[id];
                // An id that names no row is not in the map, and at() would throw and fail the
                // test.
                EXPECT_EQ(direct.at(id), branch == core::CheckBranch::Direct) << id;
                EXPECT_EQ(std::holds_alternative<core::check_input::Failed>(input),
                          id == ids[7] || id == ids[8])
                    << id;
            }
        }
        // The number of batches rounded up, as if kFeedIds were 100: (602 + 99) / 100 = 7. A batch
        // counts as a read even when it has no row for this branch.
        EXPECT_EQ(reads, (order.size() + core::kFeedIds - 1) / core::kFeedIds);
        std::vector<std::int64_t> expect;
        // The same walk done by hand: the list in its order, without the ids that have no row or
        // belong to the other branch.
        for (auto id : order)
            if (direct.count(id) && direct.at(id) == (branch == core::CheckBranch::Direct))
                expect.push_back(id);
        EXPECT_EQ(got, expect);
    }
    EXPECT_EQ(seen.size(), 600u);
    // No row in both branches, and with the 600 above, none left out, the unreadable ones
    // included.
    for (const auto& [id, times] : seen) EXPECT_EQ(times, 1) << id;
}

// A long run reads its rows as it goes: cancelled while its first probes hang, it has read no further than
// its first batch, so an unreadable row there is reported and one further on is not; the total counts every
// row.
TEST(CheckCommands, ALongRunReadsOnlyAsFarAsItGoes) {
    Rig rig(30s);
    ProxyServer silent({ProxyKind::Socks5, {}, {}, ProxyMode::Silent});
    std::vector<model::Proxy> proxies;
    // All use the one silent port; the user name makes each of the 2000 a different proxy.
    for (int i = 0; i < 2000; ++i) proxies.push_back(socks(silent.port(), "u" + std::to_string(i), "pw"));
    const auto ids = rig.add_all(proxies);
    {
        auto store = rig.harness->core().store.lock();
        // The fourth row lies in the first batch, the one at index 1500 far behind it.
        ASSERT_TRUE(store->connection().exec("UPDATE proxies SET tags = 'oops' WHERE id IN (" +
                                             std::to_string(ids[3]) + ", " + std::to_string(ids[1500]) +
                                             ")"));
    }
    ASSERT_EQ(rig.check(ids), Answer("null"));
    // The opening event and the unreadable row, which needs no probe and so is reported while the
    // others hang.
    ASSERT_TRUE(rig.sink->wait_progress(2));
    EXPECT_EQ(rig.harness->call("cancel_check"), Answer("null"));
    ASSERT_TRUE(rig.sink->wait_done(1, 10s));
    EXPECT_EQ(rig.sink->done(), (std::vector<core::CheckDone>{{2000, true}}));
    auto events = rig.sink->progress();
    ASSERT_EQ(events.size(), 2u);
    // The total is known from the start, though most of the rows have not been read yet.
    EXPECT_EQ(events[0], (core::CheckProgress{0, 2000, std::nullopt}));
    ASSERT_TRUE(events[1].item);
    // The only result: the row at index 1500 is just as unreadable, but the run was cancelled
    // before it got there.
    EXPECT_EQ(events[1].item->id, ids[3]);
    EXPECT_FALSE(events[1].item->alive);
    for (auto id : ids) EXPECT_FALSE(rig.stored(id)) << id;
}

}  // namespace
}  // namespace kavrel::commands::test
