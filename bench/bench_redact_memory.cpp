// What masking holds while it reads a 10 MB line for the spellings of a secret (escapes undone, "+" read as a
// space): the most bytes held at once beyond the line itself, per byte of the line (target: at most 4; the
// reading once kept 17 bytes of positions per byte). Every allocation of the program is counted. Then a
// refused import line as the import shows it (show_line), at the longest the import takes (16 KiB) beside
// 4 KiB, made of one piece repeated ("u:p@h:1 ", "a:b@", "a=", "a:") or of random signs (with and without
// quotation marks and braces, which make the line one mask at once): time and memory per byte may not grow
// with the line (targets: time_growth and held_growth, 16 KiB's figure per byte over 4 KiB's, at most 1.5;
// held_per_line_byte, what the line's words hold at the peak, at most 5: an import of one such line may cost
// no more than five times its text; a word's record once took 48 bytes, 36 for each byte of "a:a:a:").
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <string>

#include "kavrel/redact/line.hpp"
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

// A line of `bytes` made of the piece repeated, or (no piece) of signs drawn at random.
std::string import_line(std::string_view piece, std::size_t bytes) {
    static constexpr std::string_view kSigns = "!#$%&'()*+,-./:;<=>?@[\\]^_`|}~ az09";
    std::string out;
    std::uint32_t seed = 12345;
    while (out.size() < bytes) {
        if (piece.empty() || piece == "{") {
            seed = seed * 1664525u + 1013904223u;
            out += piece.empty() || (seed >> 8) % 64 != 0 ? kSigns[(seed >> 16) % kSigns.size()] : '"';
        } else {
            out += piece;
        }
    }
    out.resize(bytes);
    return out;
}

// Seconds per byte (the best of a few rounds: the machine's other work only adds) and the bytes held per
// byte for one show_line of a line of `bytes`.
std::pair<double, double> shown_cost(std::string_view piece, std::size_t bytes) {
    const std::string line = import_line(piece, bytes);
    std::size_t held = 0;
    double best = 1e9;
    for (int i = 0; i < 40; ++i) {
        auto before = live.load();
        peak.store(before);
        auto start = std::chrono::steady_clock::now();
        auto shown = kavrel::redact::show_line(line);
        benchmark::DoNotOptimize(shown.text.data());
        best =
            std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        held = std::max(held, peak.load() - before);
    }
    return {best / static_cast<double>(bytes), static_cast<double>(held) / static_cast<double>(bytes)};
}

void BM_ShownImportLine(benchmark::State& state, std::string_view piece) {
    std::pair<double, double> small, large;
    for (auto _ : state) {
        small = shown_cost(piece, 4096);
        large = shown_cost(piece, 16384);
    }
    state.counters["ns_per_byte_16k"] = large.first * 1e9;
    state.counters["time_growth"] = large.first / small.first;
    state.counters["held_per_line_byte"] = large.second;
    state.counters["held_growth"] = small.second > 0 ? large.second / small.second : 1.0;
}
BENCHMARK_CAPTURE(BM_ShownImportLine, user_at_host, std::string_view("u:p@h:1 "))->Iterations(3);
BENCHMARK_CAPTURE(BM_ShownImportLine, at_signs, std::string_view("a:b@"))->Iterations(3);
BENCHMARK_CAPTURE(BM_ShownImportLine, equal_signs, std::string_view("a="))->Iterations(3);
BENCHMARK_CAPTURE(BM_ShownImportLine, colons, std::string_view("a:"))->Iterations(3);
BENCHMARK_CAPTURE(BM_ShownImportLine, random_signs, std::string_view())->Iterations(3);
BENCHMARK_CAPTURE(BM_ShownImportLine, random_signs_and_quotes, std::string_view("{"))->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
