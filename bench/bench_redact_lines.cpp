// Masking of an engine's output lines during a check: one 130-byte error line against a check batch's 125
// secrets, per line (target: under the 0.4 ms a line took before masking looked for a secret after a ":" and
// at every Base64 offset). The list masked line by line builds every search form for each line; prepared
// once, a line costs only the search. Then the shape of the lines: 10 MB of one-character lines against
// 10 MB of 1 KB lines through the runner's splitter, CPU time of each and their ratio (target: at most 10;
// it was 50 to 120 while each line read again the end of the lines before it).
#include <benchmark/benchmark.h>

#include <time.h>

#include <chrono>
#include <string>
#include <vector>

#include "kavrel/redact/redact.hpp"
#include "kavrel/runner/output_lines.hpp"

namespace {

namespace p = kavrel::model::protocol;

constexpr std::size_t kSecrets = 125;
constexpr std::size_t kLineBytes = 130;
constexpr double kOldLineMs = 0.4;

// A batch's secrets as the checker lists them: user, password and their Base64 pairs of SOCKS5 proxies.
std::vector<std::string> batch_secrets() {
    std::vector<std::string> all;
    for (int i = 0; all.size() < kSecrets; ++i) {
        auto one = kavrel::redact::secrets(
            p::Socks5{"user-" + std::to_string(i), "Pw" + std::to_string(i * 7919) + "-x9Kq+z/r"});
        all.insert(all.end(), one.begin(), one.end());
    }
    all = kavrel::redact::longest_first(std::move(all));
    all.resize(kSecrets);
    return all;
}

// The error line the engine prints for a dead proxy, cut or padded to 130 bytes. Padded with letters, it ends
// in a long run of Base64 characters and the next line begins with one: the most a line break costs to look
// across for a secret's Base64.
std::string engine_line(char pad = ' ') {
    std::string line =
        "ERROR[0042] outbound/socks[proxy-117]: dial tcp 10.20.30.117:1080: connect: connection refused "
        "(retry in 5s) +0700 2026-12-16 16:00:00";
    line.resize(kLineBytes, pad);
    return line;
}

// Time per line in ms beside the old figure.
void per_line(benchmark::State& state, double seconds) {
    double ms = seconds * 1e3 / static_cast<double>(state.iterations());
    state.counters["per_line_ms"] = ms;
    state.counters["vs_old_0_4ms"] = ms / kOldLineMs;
}

template <class Mask>
void run(benchmark::State& state, Mask&& mask) {
    const std::string line = engine_line();
    auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        auto masked = mask(line);
        benchmark::DoNotOptimize(masked.data());
    }
    per_line(state, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
}

// Before: the list, its forms built for each line.
void BM_EngineLineListed(benchmark::State& state) {
    const auto secrets = batch_secrets();
    run(state, [&](const std::string& line) { return kavrel::redact::redact(line, secrets); });
}
BENCHMARK(BM_EngineLineListed)->Unit(benchmark::kMillisecond);

// After: the list prepared once.
void BM_EngineLinePrepared(benchmark::State& state) {
    const kavrel::redact::SecretMatcher prepared(batch_secrets());
    run(state, [&](const std::string& line) { return kavrel::redact::redact(line, prepared); });
}
BENCHMARK(BM_EngineLinePrepared)->Unit(benchmark::kMillisecond);

// The runner's own path: lines fed to a splitter made with the batch's secrets; range(0) 1 for lines that
// meet in Base64 characters at each break.
void BM_EngineLineSplitter(benchmark::State& state) {
    kavrel::runner::LineSplitter splitter(batch_secrets());
    const std::string line = engine_line(state.range(0) == 1 ? 'x' : ' ') + "\n";
    std::size_t bytes = 0;
    auto start = std::chrono::steady_clock::now();
    for (auto _ : state) splitter.feed(line, [&](std::string masked) { bytes += masked.size(); });
    per_line(state, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    benchmark::DoNotOptimize(bytes);
}
BENCHMARK(BM_EngineLineSplitter)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// What preparing costs, once per engine run.
void BM_PrepareBatchSecrets(benchmark::State& state) {
    const auto secrets = batch_secrets();
    for (auto _ : state) {
        kavrel::redact::SecretMatcher prepared(secrets);
        benchmark::DoNotOptimize(prepared.window_count());
    }
}
BENCHMARK(BM_PrepareBatchSecrets)->Unit(benchmark::kMillisecond);

// The CPU time of this thread, in ms.
double cpu_ms() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

constexpr std::size_t kShapeBytes = 10 * 1000 * 1000;

// Lines of `width` characters (signs and escape starts among them) up to 10 MB.
std::string lines_of(std::size_t width) {
    static constexpr std::string_view kChars = "a7%Z+\\x=q:/9@e-u";
    const std::string engine = engine_line('x');
    std::string out;
    out.reserve(kShapeBytes + width + 1);
    for (std::size_t i = 0; out.size() < kShapeBytes; ++i) {
        if (width == 1)
            out += kChars[i % kChars.size()];
        else
            while (out.size() % (width + 1) != width) out += engine[out.size() % engine.size()];
        out += '\n';
    }
    return out;
}

double split_ms(const std::string& text, const std::vector<std::string>& secrets) {
    kavrel::runner::LineSplitter splitter(secrets);
    std::size_t bytes = 0;
    // What the runner would mask in the lines before, counted.
    auto mask_end = [&](std::size_t back, std::size_t n) { bytes += back + n; };
    const double start = cpu_ms();
    for (std::size_t at = 0; at < text.size(); at += 8192)
        splitter.feed(
            std::string_view(text).substr(at, 8192), [&](std::string masked) { bytes += masked.size(); },
            mask_end);
    splitter.finish([&](std::string masked) { bytes += masked.size(); }, mask_end);
    benchmark::DoNotOptimize(bytes);
    return cpu_ms() - start;
}

// The CPU of masking one-character lines against 1 KB lines of the same size, and their ratio.
void measure_shape(benchmark::State& state, const std::string& short_lines, const std::string& long_lines,
                   const std::vector<std::string>& secrets) {
    double one = 0, kilo = 0;
    for (auto _ : state) {
        one = split_ms(short_lines, secrets);
        kilo = split_ms(long_lines, secrets);
    }
    state.counters["one_char_lines_cpu_ms"] = one;
    state.counters["kb_lines_cpu_ms"] = kilo;
    state.counters["ratio"] = one / kilo;
}

void BM_LineShape(benchmark::State& state) {
    measure_shape(state, lines_of(1), lines_of(1024), batch_secrets());
}
BENCHMARK(BM_LineShape)->Iterations(1)->Unit(benchmark::kMillisecond);

// The same for a short secret every line goes on with: one-character lines of "a" against a secret of seven,
// so each line ends it over seven lines and the six before are masked too, against 1 KB lines of "a".
void BM_LineShapeShortSecretOverLines(benchmark::State& state) {
    std::string short_lines, long_lines;
    for (std::size_t i = 0; i < kShapeBytes / 2; ++i) short_lines += "a\n";
    while (long_lines.size() < kShapeBytes) long_lines += std::string(1024, 'a') + "\n";
    measure_shape(state, short_lines, long_lines, {"aaaaaaa"});
}
BENCHMARK(BM_LineShapeShortSecretOverLines)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
