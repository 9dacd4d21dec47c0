// A check run over 400 live proxies of mixed kinds on loopback whose web services answer after a fixed
// 100 ms, against its floor: ceil(N/16) times one probe's time (the limit of 16 probes at once) plus one
// start of sing-box alone per chunk of 50 (target: within 1.2x). Beside it the floor with the chunks' engines
// one after another, each through its 1.5 s start-up window and its own probes. Also the program's resident
// memory during the run and the chunk engine's.
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <thread>

#include "floor.hpp"
#include "kavrel/runner/local_port.hpp"
#include "kavrel/runner/write_config.hpp"
#include "kavrel/singbox/config.hpp"

#include "check_support.hpp"
#include "harness.hpp"
#include "kavrel/core/connect/local_engine.hpp"
#include "kavrel/testkit/probe_services.hpp"
#include "kavrel/testkit/proxy_farm.hpp"
#include "kavrel/testkit/proxy_servers.hpp"

namespace {

using namespace kavrel;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

// kDirect and kEngine must stay equal: the loop that stores the proxies takes them in turn and
// uses i / 2 as the index into both lists.
constexpr int kDirect = 200;
constexpr int kEngine = 200;
constexpr int kDelayMs = 100;

// A file of /proc, empty when the process is gone (reading it then fails, which a stream reports by
// throwing).
std::string proc_file(const std::string& path) {
    std::string out;
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return out;
    char buf[4096];
    // Reads until end of file instead of asking for a size, which /proc doesn't report for such
    // files. Appending by length also keeps the NUL bytes that separate the arguments in cmdline.
    for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) out.append(buf, static_cast<std::size_t>(n));
    ::close(fd);
    return out;
}

// VmRSS of a process in KiB (0 when it is gone).
long rss_kib(const std::string& pid) {
    std::string status = proc_file("/proc/" + pid + "/status");
    auto at = status.find("VmRSS:");
    // Skips the six characters of "VmRSS:"; atol then passes over the blanks and stops before the
    // unit. An empty status from a process that has gone finds nothing and gives 0.
    return at == std::string::npos ? 0 : std::atol(status.c_str() + at + 6);
}

// The largest VmRSS of a running chunk engine (a sing-box whose command line names a check- file).
long chunk_engine_rss_kib() {
    long best = 0;
    DIR* proc = ::opendir("/proc");
    while (dirent* e = ::readdir(proc)) {
        // Process folders are named by number, so a first character that is not a digit rules an
        // entry out.
        if (e->d_name[0] < '0' || e->d_name[0] > '9') continue;
        std::string text = proc_file(std::string("/proc/") + e->d_name + "/cmdline");
        // Both parts must match: a sing-box started with another file, such as the c.json used for
        // the floor, is not counted.
        if (text.find("sing-box") != std::string::npos && text.find("/check-") != std::string::npos)
            best = std::max(best, rss_kib(e->d_name));
    }
    ::closedir(proc);
    return best;
}

// sing-box alone with a chunk's configuration (the first 50 engine proxies): seconds until it accepts.
std::optional<double> bare_chunk_engine_start(const std::filesystem::path& sing_box,
                                              const std::vector<kavrel::testkit::FarmProxy>& farm) {
    kavrel::testkit::TempDir dir("kavrel-bench-bare");
    std::vector<std::pair<kavrel::model::Proxy, std::uint16_t>> pairs;
    // Takes fewer than 50 when the farm is smaller, but needs at least one, because the start
    // below is judged by the first pair's port.
    for (std::size_t i = 0; i < farm.size() && i < 50; ++i)
        pairs.emplace_back(farm[i].proxy, *kavrel::runner::free_local_port());
    auto doc = kavrel::singbox::build_check_config(pairs);
    if (!doc || !kavrel::runner::write_config(dir / "c.json", *doc)) return std::nullopt;
    return kavrel::bench::bare_engine_start(sing_box, dir / "c.json", dir.path(), pairs.front().second, 5);
}

void BM_CheckRun400(benchmark::State& state) {
    auto sing_box = testkit::sing_box_path();
    if (!sing_box) {
        state.SkipWithError("sing-box is missing (run scripts/setup)");
        return;
    }
    testkit::ProbeServices web;
    web.delay_ms = kDelayMs;
    testkit::TempDir farm_dir("kavrel-bench-farm");
    std::vector<testkit::FarmSpec> specs;
    const testkit::FarmKind kinds[] = {testkit::FarmKind::Shadowsocks, testkit::FarmKind::Vmess,
                                       testkit::FarmKind::Vless,       testkit::FarmKind::Trojan,
                                       testkit::FarmKind::Hysteria2,   testkit::FarmKind::Tuic};
    for (int i = 0; i < kEngine; ++i)
        specs.push_back({kinds[i % 6], "127.0.5." + std::to_string(i % 250 + 1)});
    testkit::ProxyFarm farm(farm_dir.path(), specs);
    std::vector<std::unique_ptr<testkit::ProxyServer>> servers;
    for (int i = 0; i < kDirect; ++i) {
        testkit::ProxyServerOptions o;
        // Even indexes are HTTP and odd ones SOCKS5. The stored proxies and the single probe below
        // rely on this parity.
        o.kind = i % 2 == 0 ? testkit::ProxyKind::Http : testkit::ProxyKind::Socks5;
        o.source = "127.0.6." + std::to_string(i % 250 + 1);
        servers.push_back(std::make_unique<testkit::ProxyServer>(o));
    }

    testkit::TempDir install("kavrel-bench-install");
    fs::create_symlink(*sing_box, install / "sing-box");
    core::CoreConfig config;
    config.version = "1.10.0";
    config.latency_url = web.latency_url();
    config.ip_api_url = web.ip_api_url();
    config.ipinfo_url = web.ipinfo_url();
    config.ipify_url = web.ipify_url();
    config.install_dir = install.path();
    auto sink = std::make_shared<commands::test::RecordingSink>();
    core::CorePlatform platform;
    platform.events = sink;
    // Kept here as well as in the platform, so the lone probe for the floor goes through the same
    // network object as the run.
    auto net = std::make_shared<commands::test::ProbeNet>(core::net_config(config));
    platform.net = net;
    commands::test::Harness h(platform, config);
    std::vector<std::int64_t> ids;
    for (int i = 0; i < kDirect + kEngine; ++i) {
        model::Proxy proxy;
        // Alternates the two groups so that direct and engine proxies are mixed through the id
        // list. i = 6 takes server 3, a SOCKS5 one since 3 is odd; i = 7 takes farm proxy 3, a
        // Trojan.
        if (i % 2 == 0 && i / 2 < kDirect) {
            auto& s = *servers[static_cast<std::size_t>(i / 2)];
            proxy = {"d", "127.0.0.1", s.port(),
                     i / 2 % 2 == 0 ? model::Protocol(model::protocol::Http{})
                                    : model::Protocol(model::protocol::Socks5{})};
        } else {
            proxy = farm.proxies()[static_cast<std::size_t>(i / 2)].proxy;
        }
        ids.push_back(*h.core().store.lock()->add(proxy, std::nullopt, std::nullopt));
    }

    // One probe alone, and one start of the chunk engine, for the floor.
    double probe_s = 0;
    // Keeps the fastest of five, so a slow first connection doesn't raise the floor and flatter
    // the run. servers[1] is SOCKS5 by the parity above.
    for (int i = 0; i < 5; ++i) {
        auto t0 = Clock::now();
        h.runtime.block_on(
            net->check_direct({"d", "127.0.0.1", servers[1]->port(), model::protocol::Socks5{}}));
        double took = std::chrono::duration<double>(Clock::now() - t0).count();
        probe_s = i == 0 ? took : std::min(probe_s, took);
    }
    double start_s = 0;
    {
        testkit::TempDir dir("kavrel-bench-start");
        std::ofstream(dir / "c.json")
            << R"({"log":{"level":"error"},"outbounds":[{"type":"direct","tag":"d"}]})";
        auto t0 = Clock::now();
        auto box = h.runtime.block_on(core::start_local_core(*sing_box, dir / "c.json", dir.path()));
        // Read before the engine is stopped, so the time to stop it is left out.
        start_s = std::chrono::duration<double>(Clock::now() - t0).count();
        if (box) h.runtime.block_on(box->stop());
    }
    const auto bare_s = bare_chunk_engine_start(*sing_box, farm.proxies());
    if (!bare_s) {
        state.SkipWithError("sing-box alone did not start");
        return;
    }
    const double n = kDirect + kEngine;
    const double chunks = std::ceil(kEngine / 50.0);
    // 400 proxies make 25 rounds of 16, and 200 engine proxies make 4 chunks. With a probe of 0.1
    // s and a bare start of 0.2 s the floor is 25 * 0.1 + 4 * 0.2 = 3.3 s.
    const double floor_s = std::ceil(n / 16.0) * probe_s + chunks * *bare_s;
    // Counts the engine proxies only. A chunk of 50 needs 4 rounds (50 / 16 = 3.125, rounded up),
    // so with a start of 1.5 s and a probe of 0.1 s it is 4 * (1.5 + 0.4) = 7.6 s.
    const double in_sequence_floor_s = chunks * (start_s + std::ceil(50 / 16.0) * probe_s);

    const std::string self = std::to_string(::getpid());
    // Taken once the farm, the servers and the harness exist, so their share in this process is
    // part of the base and not of the run's growth.
    long base_rss = rss_kib(self);
    double run_s = 0;
    long peak_rss = 0, engine_rss = 0;
    std::size_t alive = 0;
    for (auto _ : state) {
        // Drops the events of the iteration before; otherwise its end would already satisfy
        // wait_done(1) and its progress would be counted as alive.
        sink->clear();
        std::atomic<bool> sampling{true};
        // Writes peak_rss and engine_rss without a lock, so they may be read only after the join.
        // Both are declared outside the loop and hold the highest value over all iterations.
        std::thread sampler([&] {
            while (sampling) {
                peak_rss = std::max(peak_rss, rss_kib(self));
                engine_rss = std::max(engine_rss, chunk_engine_rss_kib());
                std::this_thread::sleep_for(50ms);
            }
        });
        auto t0 = Clock::now();
        std::string list;
        for (auto id : ids) list += (list.empty() ? "" : ",") + std::to_string(id);
        auto answer = h.call("check_proxies", "{\"ids\":[" + list + "]}");
        if (!answer || !sink->wait_done(1, 600s)) {
            // The sampler has to be joined before returning, since destroying a std::thread that
            // is still joinable ends the program.
            sampling = false;
            sampler.join();
            state.SkipWithError("the run did not end");
            return;
        }
        run_s = std::chrono::duration<double>(Clock::now() - t0).count();
        // The time is reported by hand, so joining the sampler, which may sleep up to 50 ms more,
        // doesn't count.
        state.SetIterationTime(run_s);
        sampling = false;
        sampler.join();
        alive = 0;
        // Progress events that carry no item add nothing.
        for (const auto& p : sink->progress()) alive += p.item && p.item->alive ? 1 : 0;
    }
    state.counters["proxies"] = n;
    state.counters["alive"] = static_cast<double>(alive);
    state.counters["probe_ms"] = probe_s * 1000;
    state.counters["engine_start_ms"] = start_s * 1000;
    state.counters["bare_engine_start_ms"] = *bare_s * 1000;
    state.counters["floor_s"] = floor_s;
    state.counters["in_sequence_floor_s"] = in_sequence_floor_s;
    // run_s and alive are those of the last iteration, unlike the two memory peaks.
    state.counters["run_s"] = run_s;
    state.counters["rss_base_MiB"] = static_cast<double>(base_rss) / 1024.0;
    state.counters["rss_peak_MiB"] = static_cast<double>(peak_rss) / 1024.0;
    state.counters["chunk_engine_rss_MiB"] = static_cast<double>(engine_rss) / 1024.0;
}
BENCHMARK(BM_CheckRun400)->UseManualTime()->Unit(benchmark::kSecond)->Iterations(2);

}  // namespace

BENCHMARK_MAIN();
