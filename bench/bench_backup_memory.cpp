// Peak memory of restoring an encrypted backup of almost 50 MiB, once the largest file a restore accepted
// (target: under 400 MB). The file is made by a child process, so the figure is the restore's alone.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "backup_fixture.hpp"
#include "kavrel/core/backup/operations.hpp"

namespace {

using namespace kavrel;

// 50 * 1024 * 1024 bytes.
constexpr std::uint64_t kFiftyMebibytes = 52'428'800;

// Linux gives ru_maxrss in KiB, so the result is in MiB. It is a high-water mark that doesn't fall
// when memory is freed, and RUSAGE_SELF leaves child processes out.
double peak_rss_mb() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

// Proxies until the encrypted file is just under the limit.
void make_backup(const testkit::TempDir& dir) {
    auto from = bench::open_core(dir, "from", std::make_shared<bench::OnePath>(dir / "b.pxbak"));
    constexpr int kStep = 20'000;
    int next = 0;
    for (;;) {
        std::vector<store::ProxyInsert> items;
        // next runs on across rounds, so each round adds new endpoints to those already stored.
        for (int i = 0; i < kStep; ++i) items.push_back(bench::make_entry(next++, true));
        {
            auto store = from->store.lock();
            (void)store->insert_batch(items).value();
        }
        if (!core::export_backup_task(*from, std::string("pw"))) std::_Exit(2);
        auto size = std::filesystem::file_size(dir / "b.pxbak");
        // size / (next / kStep) is the average growth per round, and the loop stops when one more
        // would pass the limit. With 10,000,000 bytes a round, four rounds predict 50,000,000 and
        // go on; five predict 60,000,000 and stop, leaving a 50,000,000 byte file.
        if (size + size / (next / kStep) > kFiftyMebibytes) break;
    }
    // Leaves without running destructors, so the child's copy of the static dir can't clean up the
    // folder the parent is about to read.
    std::_Exit(0);
}

void BM_RestoreFiftyMebibytes(benchmark::State& state) {
    static testkit::TempDir dir{"kavrel-bench-backup-mem"};
    static bool made = [] {
        pid_t child = fork();
        if (child == 0) make_backup(dir);
        int status = 0;
        waitpid(child, &status, 0);
        // A failed export (exit code 2) or a death by signal both leave made false.
        return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }();
    if (!made) {
        state.SkipWithError("backup not made");
        return;
    }
    double before = peak_rss_mb();
    int round = 0;
    std::uint64_t added = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto to = bench::open_core(dir, "to-" + std::to_string(round++), nullptr);
        *to->backup_file.lock() = dir / "b.pxbak";
        state.ResumeTiming();
        auto report = core::restore_from_backup(*to, std::string("pw"), false, bench::keep_link);
        if (!report)
            state.SkipWithError("restore failed");
        else
            added = report->added;
    }
    state.counters["file_MB"] = static_cast<double>(std::filesystem::file_size(dir / "b.pxbak")) / 1048576.0;
    state.counters["proxies"] = static_cast<double>(added);
    state.counters["rss_before_MB"] = before;
    state.counters["peak_rss_MB"] = peak_rss_mb();
}
// One iteration, because the peak covers the whole life of the process and later rounds could not
// be told apart.
BENCHMARK(BM_RestoreFiftyMebibytes)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
