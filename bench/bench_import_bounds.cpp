// The worst 8 MB texts for the importer: millions of tiny values or refused entries. Their time and the
// process's peak memory (so far, over all cases) must stay bounded (target: under two seconds and 512 MB
// each).
#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <string>

#include "kavrel/import/import.hpp"

namespace {

using namespace kavrel::import;

constexpr std::size_t kEightMb = 8 * 1024 * 1024;

std::string repeated(std::string_view head, std::string_view item, std::string_view sep,
                     std::string_view tail) {
    std::string out(head);
    out.reserve(kEightMb);
    out += item;
    while (out.size() + sep.size() + item.size() + tail.size() <= kEightMb) {
        out += sep;
        out += item;
    }
    out += tail;
    return out;
}

double peak_rss_mb() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

void run(benchmark::State& state, const std::string& text) {
    for (auto _ : state) {
        auto outcome = import_text(text, PlainKind::Http);
        benchmark::DoNotOptimize(outcome.failures.data());
        state.counters["failures"] = static_cast<double>(outcome.failures.size());
    }
    state.counters["peak_rss_MB"] = peak_rss_mb();
}

void BM_JsonArrayOfZeros(benchmark::State& state) {
    run(state, repeated("{\"outbounds\":[", "0", ",", "]}"));
}
BENCHMARK(BM_JsonArrayOfZeros)->Unit(benchmark::kMillisecond);

void BM_YamlListOfZeros(benchmark::State& state) {
    run(state, repeated("proxies:\n", "- 0", "\n", "\n"));
}
BENCHMARK(BM_YamlListOfZeros)->Unit(benchmark::kMillisecond);

void BM_RefusedShortLines(benchmark::State& state) {
    run(state, repeated("", "x", "\n", "\n"));
}
BENCHMARK(BM_RefusedShortLines)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
