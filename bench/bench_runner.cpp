// How long the real engine takes from being started until its mixed inbound accepts a connection, beside
// its floor: sing-box started alone from the same document.

#include <benchmark/benchmark.h>

#include <chrono>
#include <thread>

#include "floor.hpp"
#include "kavrel/json/writer.hpp"
#include "kavrel/rt/runtime.hpp"
#include "kavrel/runner/local_port.hpp"
#include "kavrel/runner/sing_box.hpp"
#include "kavrel/runner/write_config.hpp"
#include "kavrel/testkit/local_engine.hpp"
#include "kavrel/testkit/testkit.hpp"

namespace {

using namespace kavrel;
using Clock = std::chrono::steady_clock;

void BM_SpawnUntilMixedInboundAccepts(benchmark::State& state) {
    auto engine = testkit::sing_box_path();
    if (!engine) {
        state.SkipWithError("sing-box is missing (run scripts/setup)");
        return;
    }
    rt::Runtime rt;
    testkit::TempDir dir("kavrel-bench");
    for (auto _ : state) {
        std::uint16_t port = *runner::free_local_port();
        auto config = dir / "config.json";
        if (!runner::write_config(config, testkit::local_engine_doc(port))) {
            state.SkipWithError("cannot write the document");
            return;
        }
        auto start = Clock::now();
        // No early-exit window here: the figure is the engine's own start-up time.
        auto box =
            rt.block_on(runner::SingBox::spawn(*engine, config, dir.path(), std::chrono::milliseconds(0)));
        if (!box) {
            state.SkipWithError(box.error().text().c_str());
            return;
        }
        auto deadline = start + std::chrono::seconds(10);
        while (!testkit::loopback_accepts(port) && Clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::microseconds(500));
        auto took = Clock::now() - start;
        state.SetIterationTime(std::chrono::duration<double>(took).count());
        rt.block_on(box->stop());
    }
    std::uint16_t port = *runner::free_local_port();
    auto config = dir / "bare.json";
    if (runner::write_config(config, testkit::local_engine_doc(port))) {
        if (auto bare = bench::bare_engine_start(*engine, config, dir.path(), port, 10))
            state.counters["floor_ms"] = *bare * 1000;
    }
}
BENCHMARK(BM_SpawnUntilMixedInboundAccepts)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace

BENCHMARK_MAIN();
