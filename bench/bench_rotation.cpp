// A rotation turn's choice of the next proxy at a million proxies, asked of the store as the turn asks it:
// the store's time per turn and how far the process's resident memory rises over the turns (targets: 50 ms a
// turn, 20 MB). Sequential and random order, over the whole list and in a group of half of it, with the
// dead (a tenth of the rows) skipped. Runs on a copy of the shared store with groups and checks written.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <random>
#include <string>

#include "kavrel/core/rotate/rotation.hpp"
#include "kavrel/platform/secret_sealer.hpp"
#include "kavrel/store/proxy_store.hpp"
#include "kavrel/testkit/testkit.hpp"
#include "proc_status.hpp"
#include "store_1m.hpp"

namespace {

using namespace kavrel;
namespace fs = std::filesystem;
using bench::reset_peak;
using bench::status_mb;

struct Copy {
    std::unique_ptr<testkit::TempDir> dir;
    std::optional<store::ProxyStore> store;
    std::int64_t last_id = 0;
};

// The shared store copied once, every second row put in group "G" and every row checked, one in ten dead.
store::ProxyStore* million(std::int64_t* last_id) {
    static Copy copy;
    if (!copy.store) {
        auto shared = bench::shared_store_1m();
        if (!shared) return nullptr;
        copy.dir = std::make_unique<testkit::TempDir>("kavrel-bench-rotation");
        for (const auto& entry : fs::directory_iterator(shared->data))
            if (entry.path().filename().string().starts_with("proxies.db"))
                fs::copy_file(entry.path(), copy.dir->path() / entry.path().filename());
        auto opened = store::ProxyStore::open(copy.dir->path() / "proxies.db",
                                              std::make_unique<platform::SodiumSealer>(shared->seal_key));
        if (!opened) return nullptr;
        copy.store.emplace(std::move(*opened));
        auto& db = copy.store->connection();
        if (!db.exec("UPDATE proxies SET group_name = CASE WHEN id % 2 = 0 THEN 'G' END, checked_at = 1, "
                     "alive = CASE WHEN id % 10 = 1 THEN 0 ELSE 1 END"))
            return nullptr;
        (void)db.exec("PRAGMA wal_checkpoint(TRUNCATE)");
        auto top = db.prepare("SELECT MAX(id) FROM proxies");
        if (!top || !top->step().value_or(false)) return nullptr;
        copy.last_id = top->column_int(0);
    }
    *last_id = copy.last_id;
    return &*copy.store;
}

// Turns from proxies spread over the list (its ends among them), each timed from the question to the answer.
void run_turns(benchmark::State& state, const std::optional<std::string>& group, bool random) {
    std::int64_t last = 0;
    store::ProxyStore* st = million(&last);
    if (st == nullptr) {
        state.SkipWithError("the shared store could not be copied");
        return;
    }
    std::mt19937_64 spread(2026);
    const double before = status_mb("VmRSS");
    reset_peak();
    for (auto _ : state) {
        state.PauseTiming();
        std::int64_t current =
            state.iterations() % 10 == 0 ? last : 1 + static_cast<std::int64_t>(spread() % last);
        store::Candidates candidates{group, current, true};
        state.ResumeTiming();
        auto next = random ? st->random_candidate(candidates, core::random_index)
                           : st->next_candidate(candidates, current);
        if (!next || !*next) {
            state.SkipWithError("no proxy chosen");
            return;
        }
        benchmark::DoNotOptimize(**next);
    }
    state.counters["peak_rise_MB"] = status_mb("VmHWM") - before;
}

void BM_RotationTurnMillionSequential(benchmark::State& state) {
    run_turns(state, std::nullopt, false);
}
void BM_RotationTurnMillionSequentialGroup(benchmark::State& state) {
    run_turns(state, std::string("G"), false);
}
void BM_RotationTurnMillionRandom(benchmark::State& state) {
    run_turns(state, std::nullopt, true);
}
void BM_RotationTurnMillionRandomGroup(benchmark::State& state) {
    run_turns(state, std::string("G"), true);
}
BENCHMARK(BM_RotationTurnMillionSequential)->Unit(benchmark::kMillisecond)->Iterations(200)->UseRealTime();
BENCHMARK(BM_RotationTurnMillionSequentialGroup)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(200)
    ->UseRealTime();
BENCHMARK(BM_RotationTurnMillionRandom)->Unit(benchmark::kMillisecond)->Iterations(200)->UseRealTime();
BENCHMARK(BM_RotationTurnMillionRandomGroup)->Unit(benchmark::kMillisecond)->Iterations(200)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
