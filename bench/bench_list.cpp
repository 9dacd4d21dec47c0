// The proxy list end to end through the dispatcher: importing 100,000 mixed lines into an empty store (target
// under 2 s) and listing 100,000 rows as the JSON the page receives (target under 400 ms), whole and
// searched.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <memory>
#include <string>
#include <vector>

#include "harness.hpp"
#include "kavrel/json/writer.hpp"
#include "mixed_lines.hpp"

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

void BM_ImportProxies100k(benchmark::State& state) {
    const std::string args = import_args(0, 100'000);
    std::size_t answer_size = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto h = std::make_unique<Harness>();
        state.ResumeTiming();
        auto answer = h->call("import_proxies", args);
        if (!answer) state.SkipWithError(answer.error().c_str());
        answer_size = answer ? answer->size() : 0;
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
            std::size_t count = std::min<std::size_t>(100'000, (100'000 - rows) * 12 / 10 + 10);
            (void)made->call("import_proxies", import_args(next, count));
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
}
BENCHMARK(BM_ListProxies100k)->Unit(benchmark::kMillisecond);

void BM_ListProxies100kSearch(benchmark::State& state) {
    list_bench(state, R"({"filter":{"search":"node"}})");
}
BENCHMARK(BM_ListProxies100kSearch)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
