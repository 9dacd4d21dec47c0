// The worst 8 MB texts for the importer: millions of tiny values or refused entries. Their time and the
// process's peak memory (so far, over all cases) must stay bounded (target: under two seconds and 512 MB
// each). First, one refused line of 16 KiB (the longest a line may be) of a piece pasted over and over, or of
// random signs: its reading and masking (target: under 0.2 s and 150 MB each).
#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <cstdint>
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

// The pieces a long refused line is made of, and lines of random signs.
const char* const kPieces[] = {"u:p@h:1 ",        "a:b@", "a=", "a:", "password: ", "\"a\":\"b\",",
                               "h.example:99999 "};

std::string long_line(std::size_t piece) {
    std::string out;
    if (piece < std::size(kPieces)) {
        while (out.size() < 16384) out += kPieces[piece];
    } else {
        constexpr std::string_view kSigns = "!\"#$%&'()*+,-./:;<=>?@[\\]^_`{|}~";
        std::uint32_t x = 2463534242u;  // xorshift: the same signs each run
        while (out.size() < 16384) {
            x ^= x << 13;
            x ^= x >> 17;
            x ^= x << 5;
            out += kSigns[x % kSigns.size()];
        }
    }
    out.resize(16384);
    return out + "\n";
}

void BM_RefusedLongLine(benchmark::State& state) {
    auto piece = static_cast<std::size_t>(state.range(0));
    state.SetLabel(piece < std::size(kPieces) ? kPieces[piece] : "random signs");
    run(state, long_line(piece));
}
BENCHMARK(BM_RefusedLongLine)->DenseRange(0, std::size(kPieces))->Unit(benchmark::kMillisecond);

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
