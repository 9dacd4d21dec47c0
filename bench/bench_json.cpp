// Reading with duplicate keys refused: an object of 100,000 distinct keys should read in the same order of
// time as a flat array of the same size (each key is compared with an index, not with every earlier key).
#include <benchmark/benchmark.h>

#include <fmt/format.h>

#include <string>

#include "kavrel/json/parse.hpp"

namespace {

using namespace kavrel::json;

constexpr int kCount = 100'000;

// {"k000000":0,"k000001":0,…} and ["k000000",0,"k000001",0,…]: the same bytes apart from the separators.
std::string object_text() {
    std::string s = "{";
    for (int i = 0; i < kCount; ++i) s += fmt::format("{}\"k{:06}\":0", i ? "," : "", i);
    return s + "}";
}

std::string array_text() {
    std::string s = "[";
    for (int i = 0; i < kCount; ++i) s += fmt::format("{}\"k{:06}\",0", i ? "," : "", i);
    return s + "]";
}

void run(benchmark::State& state, const std::string& text) {
    ParseOptions options;
    options.reject_duplicate_keys = true;
    for (auto _ : state) {
        auto v = parse(text, options);
        if (!v) state.SkipWithError(v.error().text().c_str());
        benchmark::DoNotOptimize(v);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void BM_ObjectDistinctKeys(benchmark::State& state) {
    run(state, object_text());
}
void BM_FlatArray(benchmark::State& state) {
    run(state, array_text());
}

}  // namespace

BENCHMARK(BM_ObjectDistinctKeys)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FlatArray)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
