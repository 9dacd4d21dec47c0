// Export and restore of 100,000 proxies in the encrypted container, Argon2 step included (target: under
// three seconds each).
#include <benchmark/benchmark.h>

#include "backup_fixture.hpp"
#include "kavrel/core/backup/operations.hpp"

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

}  // namespace

BENCHMARK_MAIN();
