// Requests, lookups, checks and update checks whose name lookup is never answered (offline, a captive
// portal, an upstream whose DNS is down): stopped, they end at once, and a runtime's end leaves none of them
// to wait for. The system resolver takes 20 s to give up on such a name.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

#include "harness.hpp"
#include "kavrel/commands/net_ports.hpp"
#include "kavrel/core/connect/ip_lookup.hpp"
#include "kavrel/core/update/check.hpp"
#include "kavrel/http/client.hpp"
#include "kavrel/testkit/testkit.hpp"

namespace kavrel {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The silent name server was asked for name (tests/standins/silent-resolver logs every name asked).
bool asked(const std::string& name) {
    // Without the variable the answer is false, the same as for a name not asked yet, so callers
    // can poll this until it turns true.
    const char* log = std::getenv("SILENT_RESOLVER_LOG");
    if (log == nullptr) return false;
    std::ifstream in(log);
    // The file is opened anew on each call, so names logged since the last poll are seen. Whole
    // lines are compared: a name that is only part of a logged one does not count.
    for (std::string line; std::getline(in, line);)
        if (line == name) return true;
    return false;
}

class StuckLookup : public ::testing::Test {
  protected:
    void SetUp() override {
        if (std::getenv("SILENT_RESOLVER_LOG") == nullptr)
            GTEST_SKIP() << "runs under tests/standins/silent-resolver";
    }
};

TEST_F(StuckLookup, ARequestEndsWhenStoppedOrAtItsTimeOutNotWithTheLookup) {
    struct Case {
        std::string name;
        bool stop;  // else its own time-out of 300 ms ends it
        http::ErrorKind want;
    };
    const Case cases[] = {
        {"stopped.stuck.test", true, http::ErrorKind::Cancelled},
        {"timed-out.stuck.test", false, http::ErrorKind::Timeout},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::stop_source stop;
        http::Options o;
        o.stop = stop.get_token();
        // The stopped case gets 30 s, ten times the 3 s allowed below, so only the stop can end it
        // in time. The other case has nobody to stop it and must end by its own 300 ms.
        o.connect_timeout = c.stop ? 30s : 300ms;
        o.total_timeout = o.connect_timeout;
        const auto started = Clock::now();
        std::thread stopper;
        if (c.stop)
            stopper = std::thread([&] {
                // The stop waits until the name server has seen the name, so it lands while the
                // lookup is under way and not before the request has begun.
                testkit::wait_for([&] { return asked(c.name); }, 5000ms);
                stop.request_stop();
            });
        std::expected<void, http::Error> sent;
        {
            // The client's scope closes before the clock is read, so whatever its destructor has
            // to wait for counts against the 3 s too.
            http::Client client(o);
            http::CappedBody body(100);
            sent = client.get("http://" + c.name + "/", body);
        }
        // Only the stopped case has a thread. It is joined ahead of the assertions because
        // ASSERT_FALSE may return from the test, and destroying a joinable thread would terminate
        // the program.
        if (stopper.joinable()) stopper.join();
        EXPECT_LT(Clock::now() - started, 3s) << "request and client both over";
        EXPECT_TRUE(asked(c.name)) << "the lookup was under way";
        ASSERT_FALSE(sent);
        EXPECT_EQ(sent.error().kind, c.want);
    }
}

TEST_F(StuckLookup, TheRuntimesEndLeavesNoLookupCheckOrUpdateCheckToWaitFor) {
    core::CoreConfig config;
    config.version = "1.10.0";
    config.exit_ipinfo_url = "https://exit.stuck.test/json";
    config.exit_ip_api_url = "http://exit-two.stuck.test/json/";
    config.ipv6_echo_url = "https://echo.stuck.test/";
    config.update_url = "https://feed.stuck.test/kavrel.json";
    config.probe_timeout = 30s;
    commands::test::Harness h({}, config);
    commands::NetPorts net(config, h.runtime);

    // The lambda takes net as a parameter and captures nothing: the closure is gone at the end of
    // this statement, while a coroutine's parameters live on in its frame.
    h.runtime.spawn([](commands::NetPorts& net) -> rt::Task<void> {
        auto looking = net.lookup_exit_ip(std::nullopt);
        (void)co_await std::move(looking);
    }(net));
    h.runtime.spawn([](commands::NetPorts& net) -> rt::Task<void> {
        auto looking = net.public_ip();
        (void)co_await std::move(looking);
    }(net));
    h.runtime.spawn([](commands::NetPorts& net) -> rt::Task<void> {
        model::Proxy proxy{"named", "proxy.stuck.test", 8080, model::protocol::Http{}};
        auto checking = net.check_direct(std::move(proxy));
        (void)co_await std::move(checking);
    }(net));
    h.runtime.spawn([](core::AppCore& core, rt::Runtime& runtime) -> rt::Task<void> {
        auto checking = core::update::check_for_update(core, runtime);
        (void)co_await std::move(checking);
    }(h.core(), h.runtime));
    // The runtime may only be ended once each of the four tasks is held up in a lookup; otherwise
    // the end would prove nothing about lookups.
    for (const char* name : {"exit.stuck.test", "echo.stuck.test", "proxy.stuck.test", "feed.stuck.test"})
        EXPECT_TRUE(testkit::wait_for([&] { return asked(name); }, 5000ms)) << name << " under way";

    const auto started = Clock::now();
    EXPECT_EQ(h.runtime.end(), 0U) << "every one of them stopped, none left behind";
    EXPECT_LT(Clock::now() - started, 1s);
}

}  // namespace
}  // namespace kavrel
