// The start-up connection against a scripted service: adoption, the reconnect marker and autoConnect.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <fstream>

#include "connect_fakes.hpp"
#include "kavrel/core/clock.hpp"
#include "kavrel/core/startup/reconnect.hpp"
#include "kavrel/core/startup/tasks.hpp"
#include "kavrel/platform/secret_sealer.hpp"
#include "kavrel/rt/runtime.hpp"

namespace kavrel::core::test {

using namespace desktop_proxy;
namespace {

using ipc::RunState;

ipc::ServiceStatus service_status(RunState state, std::optional<std::string> name = std::nullopt) {
    ipc::ServiceStatus s;
    s.state = state;
    s.proxy_name = std::move(name);
    s.since = 1700000000;
    return s;
}

model::Proxy socks(std::string name) {
    std::string host = "10.9.9." + std::to_string(name.size() + static_cast<unsigned char>(name[0]));
    return {std::move(name), host, 1080, model::protocol::Socks5{"u", "pw"}};
}

TEST(ReconnectMarker, ReadingAndFreshness) {
    struct Case {
        std::string text;
        std::optional<Reconnect> want;
    };
    const Case cases[] = {
        {R"({"proxyId":7,"at":1700000000})", Reconnect{7, 1700000000}},
        {" \n{\"at\":5,\"x\":[1],\"proxyId\":-3}\t", Reconnect{-3, 5}},
        {"[7, 1700000000]", Reconnect{7, 1700000000}},
        {R"({"proxyId":7})", std::nullopt},
        {R"({"proxyId":7,"at":-1})", std::nullopt},
        {R"({"proxyId":7,"at":1.5})", std::nullopt},
        {R"({"proxyId":"7","at":1})", std::nullopt},
        {R"({"proxyId":7,"at":1,"at":2})", std::nullopt},
        {R"({"proxyId":7,"at":1} x)", std::nullopt},
        {"[7]", std::nullopt},
        {"{", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_reconnect(c.text), c.want) << c.text;

    const std::uint64_t now = 1700010000;
    EXPECT_TRUE(reconnect_fresh({1, now}, now));
    EXPECT_TRUE(reconnect_fresh({1, now - 1800}, now));
    EXPECT_FALSE(reconnect_fresh({1, now - 1801}, now));
    EXPECT_FALSE(reconnect_fresh({1, now + 1}, now));
}

// The service reports a stopped run, so connecting is left to the marker and autoConnect; which proxy the
// start request names tells what was connected.
TEST(StartupConnect, MarkerThenAutoConnect) {
    enum class Marker { None, Fresh, Stale, Future, Invalid, NoTime, ArrayFresh };
    struct Case {
        Marker marker;
        bool auto_connect;
        bool last_set;
        std::optional<std::string> started;  // proxy name of the start request
        bool marker_left;
    };
    const Case cases[] = {
        {Marker::Fresh, false, false, "B", false},
        {Marker::Fresh, true, true, "B", false},
        {Marker::ArrayFresh, false, true, "B", false},
        {Marker::Stale, true, true, "A", false},
        {Marker::Stale, false, true, std::nullopt, false},
        {Marker::Future, false, true, std::nullopt, false},
        {Marker::Invalid, true, true, "A", true},
        {Marker::NoTime, false, true, std::nullopt, true},
        {Marker::None, true, true, "A", false},
        {Marker::None, true, false, std::nullopt, false},
        {Marker::None, false, true, std::nullopt, false},
    };
    for (const auto& c : cases) {
        CoreWithFakes f;
        rt::Runtime runtime;
        f.set_mode(ConnMode::Tun);
        auto a = f.add(socks("A"));
        auto b = f.add(socks("B"));
        {
            auto s = f.core->settings.lock();
            s->auto_connect = c.auto_connect;
            if (c.last_set) s->last_proxy_id = a;
        }
        const auto now = unix_now();
        std::string text;
        switch (c.marker) {
            case Marker::None:
                break;
            case Marker::Fresh:
                text = fmt::format(R"({{"proxyId":{},"at":{}}})", b, now - 100);
                break;
            case Marker::ArrayFresh:
                text = fmt::format("[{},{}]", b, now - 5);
                break;
            case Marker::Stale:
                text = fmt::format(R"({{"proxyId":{},"at":{}}})", b, now - 5000);
                break;
            case Marker::Future:
                text = fmt::format(R"({{"proxyId":{},"at":{}}})", b, now + 600);
                break;
            case Marker::Invalid:
                text = "{\"proxyId\":";
                break;
            case Marker::NoTime:
                text = fmt::format(R"({{"proxyId":{}}})", b);
                break;
        }
        if (c.marker != Marker::None) std::ofstream(f.core->paths.reconnect_file) << text;
        f.service->script({service_status(RunState::Stopped)}, service_status(RunState::Running, "x"));

        runtime.block_on(startup_connect(f.core));

        auto sent = f.service->sent();
        ASSERT_FALSE(sent.empty());
        EXPECT_TRUE(std::holds_alternative<ipc::request::Status>(sent[0]));
        std::optional<std::string> started;
        for (const auto& r : sent)
            if (const auto* s = std::get_if<ipc::request::Start>(&r)) started = s->proxy.name;
        EXPECT_EQ(started, c.started) << text;
        EXPECT_EQ(std::filesystem::exists(f.core->paths.reconnect_file), c.marker_left) << text;
    }
}

// The seal key gone since the last run: the start still connects a last proxy with nothing secret in it; one
// whose password no longer opens is a failure said in the log and in the status, not silence.
TEST(StartupConnect, ALastProxyWhoseSecretIsLost) {
    struct Case {
        model::Proxy last;
        bool started;
    };
    const Case cases[] = {
        {{"open", "10.9.9.1", 1080, model::protocol::Socks5{}}, true},
        {socks("sealed"), false},
    };
    for (const auto& c : cases) {
        CoreWithFakes f;
        rt::Runtime runtime;
        f.set_mode(ConnMode::Tun);
        const auto id = f.add(c.last);
        {
            auto s = f.core->settings.lock();
            s->auto_connect = true;
            s->last_proxy_id = id;
        }
        // As the next start finds it: the key file gone, a new one made.
        const auto key = f.dir / "seal.key";
        std::filesystem::remove(key);
        ASSERT_TRUE(platform::load_or_create_key(key, true));
        auto reopened =
            store::ProxyStore::open(f.core->paths.db_file, std::make_unique<platform::SodiumSealer>(key));
        ASSERT_TRUE(reopened);
        *f.core->store.lock() = std::move(*reopened);
        f.service->script({service_status(RunState::Stopped)}, service_status(RunState::Running, "x"));

        testing::internal::CaptureStderr();
        runtime.block_on(startup_connect(f.core));
        const std::string said = testing::internal::GetCapturedStderr();

        bool started = false;
        for (const auto& r : f.service->sent())
            started = started || std::holds_alternative<ipc::request::Start>(r);
        EXPECT_EQ(started, c.started) << c.last.name;
        const auto record = f.record();
        if (c.started) {
            EXPECT_EQ(said, "") << c.last.name;
            EXPECT_NE(record.state, ConnState::Error) << c.last.name;
        } else {
            EXPECT_NE(said.find(fmt::format("không tự kết nối được proxy #{} lúc khởi động: ", id)),
                      std::string::npos)
                << said;
            EXPECT_NE(said.find("hãy nhập lại mật khẩu"), std::string::npos) << said;
            EXPECT_EQ(record.state, ConnState::Error);
            ASSERT_TRUE(record.error);
            EXPECT_TRUE(record.error->starts_with("không giải mã được dữ liệu bí mật: ")) << *record.error;
            EXPECT_NE(record.error->find("hãy nhập lại mật khẩu"), std::string::npos) << *record.error;
        }
    }
}

// A connection the service still runs is taken over instead of connecting; the marker goes unused.
TEST(StartupConnect, AdoptsTheServicesConnection) {
    struct Case {
        RunState state;
        std::optional<std::string> name;
        bool last_set;
        bool with_id;
        ConnState after;
    };
    const Case cases[] = {
        {RunState::Running, "A", true, true, ConnState::Connected},
        {RunState::Starting, "A", true, true, ConnState::Connecting},
        {RunState::Running, "A khác", true, false, ConnState::Connected},
        {RunState::Running, std::nullopt, true, false, ConnState::Connected},
        {RunState::Running, "A", false, false, ConnState::Connected},
        {RunState::Failed, "A", true, true, ConnState::Error},
    };
    for (const auto& c : cases) {
        CoreWithFakes f;
        rt::Runtime runtime;
        auto a = f.add(socks("A"));
        auto b = f.add(socks("B"));
        {
            auto s = f.core->settings.lock();
            s->auto_connect = true;
            if (c.last_set) s->last_proxy_id = a;
        }
        std::ofstream(f.core->paths.reconnect_file)
            << fmt::format(R"({{"proxyId":{},"at":{}}})", b, unix_now() - 10);
        f.service->script({service_status(c.state, c.name)}, service_status(c.state, c.name));

        runtime.block_on(startup_connect(f.core));

        auto rec = f.record();
        EXPECT_EQ(rec.state, c.after);
        EXPECT_EQ(rec.mode, ConnMode::Tun);
        EXPECT_EQ(rec.proxy_id, c.with_id ? std::optional(a) : std::nullopt);
        EXPECT_EQ(rec.proxy_name, c.name);
        EXPECT_EQ(rec.since, std::optional<std::uint64_t>(1700000000));
        for (const auto& r : f.service->sent()) EXPECT_FALSE(std::holds_alternative<ipc::request::Start>(r));
        EXPECT_FALSE(std::filesystem::exists(f.core->paths.reconnect_file));
        auto events = f.sink->all();
        ASSERT_FALSE(events.empty());
        EXPECT_EQ(events.back().state, c.after);
        EXPECT_TRUE(std::holds_alternative<ServiceEngine>(f.core->conn.lock()->engine));
    }
}

// A service that is not running is not asked; a failed request falls through to autoConnect.
TEST(StartupConnect, ServiceDownOrSilent) {
    for (bool running : {false, true}) {
        CoreWithFakes f;
        rt::Runtime runtime;
        f.set_mode(ConnMode::Tun);
        auto a = f.add(socks("A"));
        {
            auto s = f.core->settings.lock();
            s->auto_connect = true;
            s->last_proxy_id = a;
        }
        f.service->set({true, running});
        f.service->script({std::unexpected(std::string("hỏng"))});
        runtime.block_on(startup_connect(f.core));
        // Not running: not even asked, and the connect itself fails; running: the status request fails, then
        // the connect asks to start.
        auto sent = f.service->sent();
        ASSERT_EQ(sent.size(), running ? 2u : 0u);
        if (running) {
            EXPECT_TRUE(std::holds_alternative<ipc::request::Start>(sent[1]));
        }
        EXPECT_EQ(f.record().proxy_id, a);
    }
}

}  // namespace
}  // namespace kavrel::core::test
