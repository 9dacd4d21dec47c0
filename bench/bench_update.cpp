// Hashing and copying an installer: throughput and the peak memory it costs (it must stay flat with file
// size); the hash beside its floor, openssl dgst -sha256 of the same file.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <stdexcept>

#include "floor.hpp"
#include "kavrel/service_update/updater.hpp"
#include "kavrel/testkit/testkit.hpp"
#include "kavrel/update_sign/hash.hpp"

namespace {

namespace fs = std::filesystem;
using kavrel::platform::OwnedFd;

fs::path make_file(const kavrel::testkit::TempDir& dir, std::int64_t mib) {
    auto path = dir / ("f" + std::to_string(mib));
    if (!fs::exists(path)) {
        OwnedFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
        std::string chunk(1 << 20, 'k');
        for (std::int64_t i = 0; i < mib; ++i)
            if (::write(fd.get(), chunk.data(), chunk.size()) != static_cast<ssize_t>(chunk.size())) break;
    }
    return path;
}

long peak_rss_kib() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

void BM_Sha256Reader(benchmark::State& state) {
    kavrel::testkit::TempDir dir{"bench-update"};
    auto path = make_file(dir, state.range(0));
    for (auto _ : state) {
        auto hash = kavrel::update_sign::sha256_reader(OwnedFd(::open(path.c_str(), O_RDONLY | O_CLOEXEC)));
        benchmark::DoNotOptimize(hash);
    }
    state.SetBytesProcessed(state.iterations() * state.range(0) * (1 << 20));
    state.counters["peak_rss_kib"] = static_cast<double>(peak_rss_kib());
    if (auto floor = kavrel::bench::tool_runs({"openssl", "dgst", "-sha256", path.string()}, 3))
        state.counters["floor_ms"] = floor->seconds * 1000;
}
BENCHMARK(BM_Sha256Reader)->Arg(16)->Arg(128)->Arg(300)->Unit(benchmark::kMillisecond);

double seconds_of(const std::function<void()>& f) {
    auto start = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The hash of an installer at the size limit against `openssl dgst -sha256` of the same file, measured
// alternately so that both meet the same machine and a warm page cache. Target: within 1.1x.
void BM_Sha256ReaderVsOpenssl(benchmark::State& state) {
    kavrel::testkit::TempDir dir{"bench-update"};
    auto path = make_file(dir, state.range(0));
    auto ours = [&] {
        auto hash = kavrel::update_sign::sha256_reader(OwnedFd(::open(path.c_str(), O_RDONLY | O_CLOEXEC)));
        if (!hash) throw std::runtime_error("sha256_reader failed");
        benchmark::DoNotOptimize(hash);
    };
    auto openssl = [&] {
        auto r = kavrel::testkit::run({"openssl", "dgst", "-sha256", path.string()});
        if (r.exit_code != 0) throw std::runtime_error("openssl dgst failed: " + r.out);
    };
    ours();  // warm the page cache
    double ours_s = 0, openssl_s = 0;
    for (auto _ : state) {
        double t = seconds_of(ours);
        state.SetIterationTime(t);
        ours_s += t;
        openssl_s += seconds_of(openssl);
    }
    const auto n = static_cast<double>(state.iterations());
    state.counters["openssl_ms"] = openssl_s / n * 1000;
    state.counters["ratio"] = ours_s / openssl_s;
    state.counters["target_ratio"] = 1.1;
    state.SetBytesProcessed(state.iterations() * state.range(0) * (1 << 20));
}
BENCHMARK(BM_Sha256ReaderVsOpenssl)->Arg(300)->UseManualTime()->Iterations(7)->Unit(benchmark::kMillisecond);

class PlainSystem : public kavrel::service_update::UpdateSystem {
  public:
    std::expected<OwnedFd, std::string> open_source(const fs::path& path,
                                                    const kavrel::platform::PeerCred&) override {
        return OwnedFd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    }
    std::expected<void, std::string> launch_installer(const fs::path&, const fs::path&) override {
        return {};
    }
    std::uint64_t now_unix() override { return 1; }
};

void BM_CopyIn(benchmark::State& state) {
    kavrel::testkit::TempDir dir{"bench-update"};
    auto path = make_file(dir, state.range(0));
    fs::create_directory(dir / "update");
    PlainSystem system;
    kavrel::service_update::Updater updater({dir / "update", dir.path(), "1.10.0", ""}, system);
    for (auto _ : state) {
        auto copy = updater.copy_in(path, {});
        if (copy) fs::remove(copy->path);
        benchmark::DoNotOptimize(copy);
    }
    state.SetBytesProcessed(state.iterations() * state.range(0) * (1 << 20));
    state.counters["peak_rss_kib"] = static_cast<double>(peak_rss_kib());
}
BENCHMARK(BM_CopyIn)->Arg(16)->Arg(128)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
