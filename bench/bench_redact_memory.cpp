// What masking holds while it reads a 10 MB line for the spellings of a secret (escapes undone, "+" read as a
// space): the most bytes held at once beyond the line itself, per byte of the line (target: at most 4; the
// reading once kept 17 bytes of positions per byte). Every allocation of the program is counted.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>

#include "kavrel/redact/redact.hpp"

namespace {

std::atomic<std::size_t> live{0}, peak{0};

void* take(std::size_t n) {
    void* p = std::malloc(n == 0 ? 1 : n);
    if (!p) throw std::bad_alloc();
    auto now = live.fetch_add(malloc_usable_size(p)) + malloc_usable_size(p);
    for (auto seen = peak.load(); now > seen && !peak.compare_exchange_weak(seen, now);) {
    }
    return p;
}

void give(void* p) {
    if (!p) return;
    live.fetch_sub(malloc_usable_size(p));
    std::free(p);
}

}  // namespace

void* operator new(std::size_t n) {
    return take(n);
}
void* operator new[](std::size_t n) {
    return take(n);
}
void operator delete(void* p) noexcept {
    give(p);
}
void operator delete[](void* p) noexcept {
    give(p);
}
void operator delete(void* p, std::size_t) noexcept {
    give(p);
}
void operator delete[](void* p, std::size_t) noexcept {
    give(p);
}

namespace {

constexpr std::size_t kLine = 10 * 1000 * 1000;

// The line: the unit repeated to 10 MB, the secret spelled in it now and then.
std::string line_of(std::string_view unit) {
    std::string out;
    out.reserve(kLine + unit.size());
    while (out.size() < kLine) out += unit;
    return out;
}

void run(benchmark::State& state, std::string_view unit) {
    const std::vector<std::string> secrets = {"hunter 2 secret", "pw"};
    const std::string line = line_of(unit);
    std::size_t held = 0;
    for (auto _ : state) {
        auto before = live.load();
        peak.store(before);
        auto masked = kavrel::redact::redact(line, secrets);
        benchmark::DoNotOptimize(masked.data());
        held = std::max(held, peak.load() - before);
    }
    state.counters["held_bytes_per_input_byte"] =
        static_cast<double>(held) / static_cast<double>(line.size());
    state.counters["held_MB"] = static_cast<double>(held) / 1e6;
}

// Text with a percent-encoded spelling of the secret and a plus for its blanks now and then.
void BM_MaskTenMegabytesOfText(benchmark::State& state) {
    run(state, "dial tcp 10.0.0.1:1080: auth hunter%202%20secret refused, retry+later pw; ");
}
BENCHMARK(BM_MaskTenMegabytesOfText)->Unit(benchmark::kMillisecond);

// Escapes only: every byte read from one.
void BM_MaskTenMegabytesOfEscapes(benchmark::State& state) {
    run(state, "%41%42\\u00e9\\n");
}
BENCHMARK(BM_MaskTenMegabytesOfEscapes)->Unit(benchmark::kMillisecond);

// Escapes of changing shape between plain bytes, so that none runs on from the one before, and pluses.
void BM_MaskTenMegabytesOfMixedEscapes(benchmark::State& state) {
    run(state, "a%41+\\nb");
}
BENCHMARK(BM_MaskTenMegabytesOfMixedEscapes)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
