// The traffic meter: samples on a test clock, the body reader, and live figures from the real engine's
// Clash API while a download runs through it.
#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "kavrel/core/app_core.hpp"
#include "kavrel/core/connect/traffic.hpp"
#include "kavrel/runner/local_port.hpp"
#include "kavrel/runner/sing_box.hpp"
#include "kavrel/testkit/local_engine.hpp"
#include "kavrel/testkit/testkit.hpp"
#include "kavrel/testkit/web.hpp"

namespace kavrel::core::test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

TEST(TrafficSample, RatesFromTwoSamples) {
    const Clock::time_point t0{};
    struct Step {
        std::string name;
        Clock::duration at;
        std::uint64_t up, down;
        Traffic want;
    };
    // Rates are the growth since the last sample taken, per second. At 500 ms that is (1500 -
    // 1000) / 0.5 = 1000 up and (7000 - 5000) / 0.5 = 4000 down. The reading at 100 ms is dropped
    // entirely: had its 9999 been kept, the totals would seem to fall here.
    const Step steps[] = {
        {"first: rates 0", 0ms, 1000, 5000, {0, 0, 1000, 5000}},
        {"within 200 ms: repeated", 100ms, 9999, 9999, {0, 0, 1000, 5000}},
        {"half a second later", 500ms, 1500, 7000, {1000, 4000, 1500, 7000}},
        {"totals fell: rates 0", 1500ms, 10, 20, {0, 0, 10, 20}},
        {"then normal again", 2500ms, 110, 220, {100, 200, 110, 220}},
        {"clock earlier: repeated", 1000ms, 5, 5, {100, 200, 110, 220}},
    };
    // One state runs through all the steps, so their order is part of the test.
    TrafficState s;
    for (const auto& step : steps)
        EXPECT_EQ(take_traffic_sample(s, t0 + step.at, step.up, step.down), step.want) << step.name;
}

TEST(TrafficSample, Totals) {
    using Totals = std::optional<std::pair<std::uint64_t, std::uint64_t>>;
    // A total that is missing, negative, fractional or a text counts as 0. Only a body that is not
    // JSON gives no reading at all.
    const std::pair<std::string, Totals> cases[] = {
        {R"({"uploadTotal":12,"downloadTotal":34,"connections":[]})", Totals({12, 34})},
        {R"({"uploadTotal":1.5,"downloadTotal":"34"})", Totals({0, 0})},
        {R"({"uploadTotal":-1})", Totals({0, 0})},
        {R"([1,2])", Totals({0, 0})},
        {"not json", std::nullopt},
    };
    for (const auto& [body, want] : cases) EXPECT_EQ(read_traffic_totals(body), want) << body;
}

TEST(TrafficLive, FiguresGrowWhileADownloadRuns) {
    auto engine_path = testkit::require_engine();
    if (!engine_path) return;
    testkit::TempDir dir{"kavrel-traffic"};
    auto mixed = runner::free_local_port();
    auto clash = runner::free_local_port();
    ASSERT_TRUE(mixed && clash);
    // Neither port is bound yet when the second is asked for, so the same number could come back
    // twice.
    ASSERT_NE(*mixed, *clash);
    const std::string secret = "traffic-secret";
    {
        std::ofstream(dir / "engine.json")
            << R"({"log":{"level":"warn"},"inbounds":[{"type":"mixed","tag":"in","listen":"127.0.0.1","listen_port":)"
            << *mixed << R"(}],"outbounds":[{"type":"direct","tag":"out"}],)"
            << R"("experimental":{"clash_api":{"external_controller":"127.0.0.1:)" << *clash
            << R"(","secret":")" << secret << R"("}}})";
        std::ofstream(dir / "big.bin") << std::string(16 * 1024 * 1024, 'k');
    }
    testkit::WebStandin web(dir / "web", R"([{"target":"/big","status":200,"body_file":")" +
                                             (dir / "big.bin").string() + R"(","chunk":65536}])");
    rt::Runtime runtime;
    auto engine = runtime.block_on(runner::SingBox::spawn(*engine_path, dir / "engine.json", dir.path()));
    ASSERT_TRUE(engine) << "engine";
    // Until the API accepts connections, a reading would fail for reasons that have nothing to do
    // with the meter.
    ASSERT_TRUE(testkit::wait_for([&] { return testkit::loopback_accepts(*clash); }, 10s));

    CorePlatform p;
    p.runtime = &runtime;
    CoreConfig c;
    c.seal_key_file = dir / "seal.key";
    auto core = AppCore::open(dir / "data", p, c);
    ASSERT_TRUE(core);
    auto traffic = [&] { return runtime.block_on(get_traffic(*core, runtime)); };

    EXPECT_EQ(traffic(), Traffic{}) << "nothing connected";
    {
        // Stands in for a real connect by writing the connected state and the engine's ports and
        // secret directly. The lock ends with the block, before the next reading.
        auto c = (*core)->conn.lock();
        c->state = ConnState::Connected;
        LocalEngine local;
        local.clash_port = *clash;
        local.clash_secret = secret;
        local.mixed_port = *mixed;
        c->engine = std::move(local);
    }
    // There is no earlier sample to compare with, so the rates are 0 whatever the totals are.
    Traffic first = traffic();
    EXPECT_EQ(first.up_bps, 0u);
    EXPECT_EQ(first.down_bps, 0u);

    // At 4 MiB a second the 16 MiB file takes about four seconds. Unthrottled over loopback, it
    // could be finished between two samples.
    auto download = [&] {
        return testkit::run({"curl", "-s", "-o", "/dev/null", "--limit-rate", "4M", "-x",
                             "socks5h://127.0.0.1:" + std::to_string(*mixed), web.url("/big")});
    };
    std::thread downloading([&] { download(); });
    Traffic later{};
    // Pauses of 250 ms stay above the 200 ms within which a sample is merely repeated. Forty of
    // them give up after about ten seconds.
    for (int i = 0; i < 40 && later.down_bps == 0; ++i) {
        std::this_thread::sleep_for(250ms);
        later = traffic();
    }
    // Joined before the last reading, so that the final totals cover the whole download.
    downloading.join();
    Traffic done = traffic();
    EXPECT_GT(later.down_bps, 0u) << "a rate from two samples while the download runs";
    // Half the file's size is asked for, which leaves room for bytes the last reading does not yet
    // include.
    EXPECT_GT(done.down_total, first.down_total + 8u * 1024 * 1024) << "the total grew by the download";
    EXPECT_GE(done.down_total, later.down_total);

    {
        auto c = (*core)->conn.lock();
        // The engine now refuses the request, while the connection still counts as connected.
        std::get<LocalEngine>(c->engine).clash_secret = "wrong";
    }
    // Without this pause the meter could repeat the last sample, and the refusal would go
    // untested.
    std::this_thread::sleep_for(250ms);
    Traffic refused = traffic();
    EXPECT_EQ(refused, (Traffic{0, 0, done.up_total, done.down_total}))
        << "a refused reading answers no rate and the last totals";
    runtime.block_on(engine->stop());
}

}  // namespace
}  // namespace kavrel::core::test
