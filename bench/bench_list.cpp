// The proxy list end to end through the dispatcher: importing 100,000 mixed lines into an empty store (target
// under 2 s) and listing 100,000 rows as the JSON the page receives, whole and searched. The whole list is
// set beside its floor, sqlite3 -json writing the same rows of the same file: time and processor time (all
// threads) within 1.2x of it, and the peak resident size of a process that lists them (program start
// included, as for sqlite3) under 60 MB.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "command_once.hpp"
#include "floor.hpp"
#include "harness.hpp"
#include "kavrel/json/writer.hpp"
#include "mixed_lines.hpp"
#include "proc_status.hpp"

namespace {

using kavrel::commands::test::Harness;

std::string import_args(std::size_t from, std::size_t count) {
    std::string text;
    for (std::size_t i = from; i < from + count; ++i) {
        text += kavrel::bench::line_for(i);
        text += '\n';
    }
    std::string args = R"({"defaultPlain":"http","text":)";
    kavrel::json::append_string(args, text);
    return args + "}";
}

// Lines per import call: 100,000 mixed lines are more text than one call takes (8 MiB).
constexpr std::size_t kLinesPerImport = 25'000;

void BM_ImportProxies100k(benchmark::State& state) {
    std::vector<std::string> parts;
    for (std::size_t from = 0; from < 100'000; from += kLinesPerImport)
        parts.push_back(import_args(from, kLinesPerImport));
    std::size_t answer_size = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto h = std::make_unique<Harness>();
        state.ResumeTiming();
        answer_size = 0;
        for (const auto& args : parts) {
            auto answer = h->call("import_proxies", args);
            if (!answer) {
                state.SkipWithError(answer.error().c_str());
                return;
            }
            answer_size += answer->size();
        }
        state.PauseTiming();
        h.reset();
        state.ResumeTiming();
    }
    state.counters["answer_bytes"] = static_cast<double>(answer_size);
}
BENCHMARK(BM_ImportProxies100k)->Unit(benchmark::kMillisecond)->Iterations(3);

// A store of 100,000 proxies, a tenth of them with an IP-change link.
Harness& full_store() {
    static Harness* h = [] {
        auto* made = new Harness();
        std::size_t next = 0;
        for (;;) {
            std::size_t rows = 0;
            {
                auto guard = made->core().store.lock();
                rows = guard->list({}).value().size();
            }
            if (rows >= 100'000) break;
            // A few more lines than rows missing: some lines repeat a proxy already stored.
            std::size_t count = std::min(kLinesPerImport, (100'000 - rows) * 12 / 10 + 10);
            auto imported = made->call("import_proxies", import_args(next, count));
            if (!imported) {
                std::fprintf(stderr, "import failed: %s\n", imported.error().c_str());
                std::abort();
            }
            next += count;
        }
        auto guard = made->core().store.lock();
        std::vector<std::int64_t> ids;
        for (std::int64_t id = 1; id <= 100'000; id += 10) ids.push_back(id);
        (void)guard->set_ip_change_link(ids, std::string("http://user:tok@change.example:81/ip?key=x"));
        return made;
    }();
    return *h;
}

// Processor time of the whole process (every thread), so that a busy machine does not hide the cost.
double process_cpu_ms() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    auto ms = [](const timeval& t) {
        return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_usec) / 1e3;
    };
    return ms(u.ru_utime) + ms(u.ru_stime);
}

// The columns a row of the list shows, as sqlite3 writes them.
constexpr const char* kFloorQuery =
    "SELECT id, name, kind, server, port, group_name, note, alive, latency_ms, exit_ip, country_code, "
    "checked_at, ip_change_link IS NOT NULL AS has_link FROM proxies ORDER BY id";

void list_bench(benchmark::State& state, const std::string& args) {
    Harness& h = full_store();
    std::size_t bytes = 0;
    double cpu_start = process_cpu_ms();
    for (auto _ : state) {
        auto answer = h.call("list_proxies", args);
        if (!answer) state.SkipWithError(answer.error().c_str());
        bytes = answer ? answer->size() : 0;
        benchmark::DoNotOptimize(bytes);
    }
    state.counters["json_bytes"] = static_cast<double>(bytes);
    state.counters["all_threads_cpu_ms"] =
        (process_cpu_ms() - cpu_start) / static_cast<double>(state.iterations());
}

void BM_ListProxies100k(benchmark::State& state) {
    list_bench(state, R"({"filter":{}})");
    Harness& h = full_store();
    const std::string db = (h.data() / "proxies.db").string();
    auto floor = kavrel::bench::tool_runs({"sqlite3", "-json", "-readonly", db, kFloorQuery}, 5);
    // A process of its own that opens the store and answers one list, as kavrel does.
    auto peak =
        kavrel::bench::tool_runs({std::filesystem::read_symlink("/proc/self/exe").string(), "--list-once",
                                  h.data().string(), (h.dir / "config" / "seal.key").string()},
                                 3);
    if (floor) {
        state.counters["floor_ms"] = floor->seconds * 1000;
        state.counters["floor_cpu_ms"] = floor->cpu_seconds * 1000;
        state.counters["floor_peak_MB"] = floor->peak_mb;
    }
    if (peak) state.counters["peak_MB"] = peak->peak_mb;
}
BENCHMARK(BM_ListProxies100k)->Unit(benchmark::kMillisecond);

void BM_ListProxies100kSearch(benchmark::State& state) {
    list_bench(state, R"({"filter":{"search":"node"}})");
}
BENCHMARK(BM_ListProxies100kSearch)->Unit(benchmark::kMillisecond);

// A delete of more ids than the store holds (2.2 million, 17 MB of text) refused by the dispatcher, and one
// of a million, the most it takes: what each holds at its peak beside the text (target for the refusal: at
// most five times the text; it held 480 MB when the list was read whole first, 197 MB read up to the cap).
void BM_IdListRead(benchmark::State& state) {
    const auto count = static_cast<std::size_t>(state.range(0));
    std::string args = R"({"ids":[)";
    for (std::size_t i = 0; i < count; ++i) args += (i ? "," : "") + std::to_string(1'000'000 + i);
    args += "]}";
    Harness h;
    double held = 0;
    for (auto _ : state) {
        malloc_trim(0);
        kavrel::bench::reset_peak();
        const double before = kavrel::bench::status_mb("VmRSS");
        auto answer = h.call("delete_proxies", args);
        held = std::max(held, kavrel::bench::status_mb("VmHWM") - before);
        benchmark::DoNotOptimize(answer);
    }
    state.counters["text_MB"] = static_cast<double>(args.size()) / 1048576.0;
    state.counters["held_MB"] = held;
    state.counters["held_per_text"] = held * 1048576.0 / static_cast<double>(args.size());
}
BENCHMARK(BM_IdListRead)->Arg(2'200'000)->Arg(1'000'000)->Unit(benchmark::kMillisecond)->Iterations(2);

// --list-once DATA SEAL_KEY: opens the store and answers list_proxies with an empty filter once.
int list_once(const char* data, const char* seal_key) {
    auto answer = kavrel::bench::command_once(data, seal_key, "list_proxies", R"({"filter":{}})");
    return answer && answer->size() > 2 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::string(argv[1]) == "--list-once") return list_once(argv[2], argv[3]);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
