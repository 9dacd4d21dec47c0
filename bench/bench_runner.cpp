// How long the real engine takes from being started until its mixed inbound accepts a connection.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <thread>

#include "kavrel/json/writer.hpp"
#include "kavrel/rt/runtime.hpp"
#include "kavrel/runner/local_port.hpp"
#include "kavrel/runner/sing_box.hpp"
#include "kavrel/runner/write_config.hpp"
#include "kavrel/testkit/testkit.hpp"

namespace {

using namespace kavrel;
using Clock = std::chrono::steady_clock;

bool accepts(std::uint16_t port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(fd);
    return ok;
}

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
        json::Doc doc = {
            {"log", {{"level", "warn"}}},
            {"inbounds",
             {{{"type", "mixed"}, {"tag", "in"}, {"listen", "127.0.0.1"}, {"listen_port", port}}}},
            {"outbounds", {{{"type", "direct"}, {"tag", "direct"}}}}};
        auto config = dir / "config.json";
        if (!runner::write_config(config, doc)) {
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
        while (!accepts(port) && Clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::microseconds(500));
        auto took = Clock::now() - start;
        state.SetIterationTime(std::chrono::duration<double>(took).count());
        rt.block_on(box->stop());
    }
}
BENCHMARK(BM_SpawnUntilMixedInboundAccepts)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace

BENCHMARK_MAIN();
