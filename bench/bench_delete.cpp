// Deleting at a million proxies, each run on a fresh copy of the shared store: every row chosen, which clears
// the table, beside its floor, the sqlite3 CLI's own `DELETE FROM proxies` on a copy of the same store
// (target within 2x of it); and every row but the last chosen, which deletes row by row, beside the same
// floor.
#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <vector>

#include "floor.hpp"
#include "kavrel/core/app_core.hpp"
#include "kavrel/core/list/delete.hpp"
#include "kavrel/rt/runtime.hpp"
#include "store_1m.hpp"

namespace {

using namespace kavrel;
namespace fs = std::filesystem;

// The shared store's files copied into dir/data.
fs::path copy_store(const bench::SharedStore& shared, const fs::path& dir) {
    fs::path data = dir / "data";
    fs::create_directories(data);
    for (const auto& entry : fs::directory_iterator(shared.data))
        if (entry.path().filename().string().starts_with("proxies.db"))
            fs::copy_file(entry.path(), data / entry.path().filename());
    return data;
}

// Seconds delete_proxies takes over every id of the copy, or all but the highest; nothing on a failure.
std::optional<double> delete_seconds(const bench::SharedStore& shared, bool keep_last) {
    testkit::TempDir dir("kavrel-bench-delete");
    fs::path data = copy_store(shared, dir.path());
    rt::Runtime runtime;
    core::CorePlatform platform;
    platform.runtime = &runtime;
    core::CoreConfig config;
    config.seal_key_file = shared.seal_key;
    auto core = core::AppCore::open(data, std::move(platform), std::move(config));
    if (!core) return std::nullopt;
    std::vector<std::int64_t> ids;
    {
        auto guard = (*core)->store.lock();
        auto stmt = guard->connection().prepare("SELECT id FROM proxies ORDER BY id");
        if (!stmt) return std::nullopt;
        while (stmt->step().value_or(false)) ids.push_back(stmt->column_int(0));
    }
    if (keep_last) ids.pop_back();
    const auto start = std::chrono::steady_clock::now();
    auto deleted = core::delete_proxies(**core, ids);
    const auto end = std::chrono::steady_clock::now();
    if (!deleted || *deleted != ids.size()) return std::nullopt;
    return std::chrono::duration<double>(end - start).count();
}

// The floor: sqlite3 clearing a copy of the same store.
std::optional<double> floor_seconds(const bench::SharedStore& shared) {
    testkit::TempDir dir("kavrel-bench-delete-floor");
    fs::path data = copy_store(shared, dir.path());
    auto run = bench::run_tool({"sqlite3", (data / "proxies.db").string(), "DELETE FROM proxies"});
    if (!run) return std::nullopt;
    return run->seconds;
}

void delete_bench(benchmark::State& state, bool keep_last) {
    auto shared = bench::shared_store_1m();
    if (!shared) {
        state.SkipWithError("the shared store could not be made");
        return;
    }
    double floor = 0;
    for (auto _ : state) {
        auto ours = delete_seconds(*shared, keep_last);
        auto bare = floor_seconds(*shared);
        if (!ours || !bare) {
            state.SkipWithError(ours ? "sqlite3 failed" : "the delete failed");
            return;
        }
        state.SetIterationTime(*ours);
        floor = *bare;
    }
    state.counters["floor_ms"] = floor * 1000;
}

void BM_DeleteAllMillion(benchmark::State& state) {
    delete_bench(state, false);
}
BENCHMARK(BM_DeleteAllMillion)->Unit(benchmark::kMillisecond)->Iterations(1)->UseManualTime();

void BM_DeleteAllButOneMillion(benchmark::State& state) {
    delete_bench(state, true);
}
BENCHMARK(BM_DeleteAllButOneMillion)->Unit(benchmark::kMillisecond)->Iterations(1)->UseManualTime();

}  // namespace

BENCHMARK_MAIN();
