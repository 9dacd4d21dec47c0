// Export and restore of 100,000 proxies in the encrypted container, Argon2 step included (target: under
// three seconds each); and the export of a million proxies, encrypted and plain, refused for its size before
// any entry is held (target: within one second and 200 MB, program start included).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <string>

#include "backup_fixture.hpp"
#include "kavrel/core/backup/operations.hpp"
#include "store_1m.hpp"

namespace {

using namespace kavrel;

constexpr int kProxies = 100'000;

struct Filled {
    testkit::TempDir dir{"kavrel-bench-backup"};
    std::shared_ptr<core::AppCore> core =
        bench::open_core(dir, "from", std::make_shared<bench::OnePath>(dir / "b.pxbak"));
    Filled() {
        std::vector<store::ProxyInsert> items;
        for (int i = 0; i < kProxies; ++i) items.push_back(bench::make_entry(i, false));
        auto store = core->store.lock();
        (void)store->insert_batch(items).value();
    }
};

Filled& filled() {
    static Filled f;
    return f;
}

void BM_ExportEncrypted100k(benchmark::State& state) {
    Filled& f = filled();
    for (auto _ : state) {
        auto report = core::export_backup_task(*f.core, std::string("mật khẩu sao lưu"));
        if (!report || !*report || (*report)->proxies != kProxies) {
            state.SkipWithError(report ? "export cancelled" : report.error().c_str());
            return;
        }
    }
    state.counters["file_MB"] = static_cast<double>(std::filesystem::file_size(f.dir / "b.pxbak")) / 1e6;
}
BENCHMARK(BM_ExportEncrypted100k)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_RestoreEncrypted100k(benchmark::State& state) {
    Filled& f = filled();
    if (!core::export_backup_task(*f.core, std::string("mật khẩu sao lưu")))
        state.SkipWithError("export failed");
    int round = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto to = bench::open_core(f.dir, "to-" + std::to_string(round++), nullptr);
        *to->backup_file.lock() = f.dir / "b.pxbak";
        state.ResumeTiming();
        auto report = core::restore_from_backup(*to, std::string("mật khẩu sao lưu"), true, bench::keep_link);
        if (!report || report->added != kProxies) state.SkipWithError("restore failed");
    }
}
BENCHMARK(BM_RestoreEncrypted100k)->Unit(benchmark::kMillisecond)->Iterations(3);

// A process of its own, as kavrel is, that exports the shared store of a million proxies, encrypted (argument
// 1) or plain (0): refused as too large.
void BM_ExportRefusedMillion(benchmark::State& state) {
    auto shared = bench::shared_store_1m();
    if (!shared) {
        state.SkipWithError("the shared store could not be made");
        return;
    }
    testkit::TempDir out("kavrel-bench-export-1m");
    const std::string password = state.range(0) != 0 ? "mật khẩu sao lưu" : "";
    std::vector<double> seconds;
    double peak = 0;
    for (auto _ : state) {
        for (int round = 0; round < 3; ++round) {
            auto run = bench::run_tool({std::filesystem::read_symlink("/proc/self/exe").string(),
                                        "--export-once", shared->data.string(), shared->seal_key.string(),
                                        (out / "b.pxbak").string(), password});
            if (!run) {
                state.SkipWithError("the export was not refused as too large");
                return;
            }
            seconds.push_back(run->seconds);
            peak = std::max(peak, run->peak_mb);
        }
        std::sort(seconds.begin(), seconds.end());
        state.SetIterationTime(seconds[seconds.size() / 2]);
    }
    state.counters["peak_MB"] = peak;
}
BENCHMARK(BM_ExportRefusedMillion)
    ->ArgName("encrypted")
    ->Arg(1)
    ->Arg(0)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->UseManualTime();

// --export-once DATA SEAL_KEY FILE PASSWORD: exports the store of DATA to FILE, encrypted unless PASSWORD is
// empty; succeeds only when the export is refused as too large and FILE was not written.
int export_once(const char* data, const char* seal_key, const char* file, const char* password) {
    core::CorePlatform platform;
    platform.dialogs = std::make_shared<bench::OnePath>(file);
    core::CoreConfig config;
    config.version = "1.10.0";
    config.seal_key_file = seal_key;
    auto core = core::AppCore::open(data, std::move(platform), std::move(config));
    if (!core) return 1;
    auto report = core::export_backup_task(**core, std::string(password));
    bool refused = !report && report.error() == core::backup_error_text(core::backup_error::TooLarge{});
    return refused && !std::filesystem::exists(file) ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 6 && std::string(argv[1]) == "--export-once")
        return export_once(argv[2], argv[3], argv[4], argv[5]);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
