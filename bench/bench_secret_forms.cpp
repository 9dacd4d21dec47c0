// The masking a check and a connect prepare of a proxy's secrets, against the secret's length: its spellings
// listed (redact::secrets), the matcher prepared for the engine's output (SecretMatcher: every run of eight
// bytes of every spelling in one table) and one error text masked with them, for a Trojan password and a
// SOCKS5 user and password (whose pair is a secret too) of 16 KiB (the longest an import takes), 64 KiB and
// 256 KiB. Time per byte of the secret must not grow with it (target: the 64 KiB secret, four times the
// longest an import takes, at most 1.5 times the 16 KiB one's time per byte; past that the table outgrows
// the processor's caches); the runs kept per byte of the listed secrets (target: at most 16) and what
// is held at the peak per byte are printed. Then the matcher reading engine output: time per byte of text
// must not grow with the text (target: 4 MiB at most 1.5 times 256 KiB per byte), a check batch's secrets.
#include <benchmark/benchmark.h>

#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <string>

#include "kavrel/redact/redact.hpp"
#include "proc_status.hpp"

namespace {

namespace p = kavrel::model::protocol;
using kavrel::redact::SecretMatcher;

std::string secret_of(std::size_t n) {
    std::string out;
    for (std::size_t i = 0; out.size() < n; ++i) out += "Pw" + std::to_string(i * 7919) + "-x9Kq+z/r";
    out.resize(n);
    return out;
}

kavrel::model::Protocol protocol(int kind, std::size_t n) {
    if (kind == 0) return p::Trojan{secret_of(n), {}, {}};
    return p::Socks5{secret_of(n / 2), secret_of(n - n / 2)};
}

// The forms built, and one error text of the check's masked with them: seconds and the peak held.
struct Cost {
    double seconds = 0;
    double held_mb = 0;
    std::size_t windows = 0;
    std::size_t listed_bytes = 0;  // of the listed secrets: a SOCKS5 pair's Base64 forms are secrets too
};

Cost build_forms(const kavrel::model::Protocol& proto) {
    malloc_trim(0);
    kavrel::bench::reset_peak();
    const double before = kavrel::bench::status_mb("VmRSS");
    auto start = std::chrono::steady_clock::now();
    Cost c;
    {
        auto secrets = kavrel::redact::secrets(proto);
        SecretMatcher prepared(secrets);
        auto shown = kavrel::redact::redact_with_urls(
            "dial tcp 10.20.30.117:443: connect: connection refused (socks5://u:p@h.example:1080)", prepared);
        benchmark::DoNotOptimize(shown.data());
        c.windows = prepared.window_count();
        for (const auto& secret : secrets) c.listed_bytes += secret.size();
    }
    c.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    c.held_mb = kavrel::bench::status_mb("VmHWM") - before;
    return c;
}

// range(0): 0 Trojan, 1 SOCKS5; range(1): the secret's bytes.
void BM_SecretForms(benchmark::State& state) {
    const int kind = static_cast<int>(state.range(0));
    const auto bytes = static_cast<std::size_t>(state.range(1));
    state.SetLabel(kind == 0 ? "trojan password" : "socks5 user and password");
    const auto proto = protocol(kind, bytes);
    Cost best{1e9, 0};
    for (auto _ : state) {
        auto c = build_forms(proto);
        best.seconds = std::min(best.seconds, c.seconds);
        best.held_mb = std::max(best.held_mb, c.held_mb);
        best.windows = c.windows;
        best.listed_bytes = c.listed_bytes;
    }
    const double mb = static_cast<double>(bytes) / 1048576.0;
    state.counters["secret_MB"] = mb;
    state.counters["ms_per_secret_MB"] = best.seconds * 1e3 / mb;
    state.counters["held_per_secret_byte"] = best.held_mb / mb;
    state.counters["windows_per_listed_byte"] =
        static_cast<double>(best.windows) / static_cast<double>(best.listed_bytes);
}
BENCHMARK(BM_SecretForms)
    ->ArgsProduct({{0, 1}, {16 << 10, 64 << 10, 256 << 10}})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

// The time per byte of a 64 KiB secret beside a 16 KiB one's: 1 for a cost linear in the secret.
void BM_SecretFormsGrowth(benchmark::State& state) {
    const int kind = static_cast<int>(state.range(0));
    state.SetLabel(kind == 0 ? "trojan password" : "socks5 user and password");
    double small = 1e9, large = 1e9;
    for (auto _ : state) {
        small = std::min(small, build_forms(protocol(kind, 16 << 10)).seconds);
        large = std::min(large, build_forms(protocol(kind, 64 << 10)).seconds);
    }
    state.counters["time_growth"] = large / small / 4.0;
}
BENCHMARK(BM_SecretFormsGrowth)->DenseRange(0, 1)->Unit(benchmark::kMillisecond)->Iterations(3);

// A check batch's secrets: 125 SOCKS5 proxies' users, passwords and their Base64 pairs.
std::vector<std::string> batch_secrets() {
    std::vector<std::string> all;
    for (int i = 0; i < 125; ++i) {
        auto one = kavrel::redact::secrets(
            p::Socks5{"user-" + std::to_string(i), "Pw" + std::to_string(i * 7919) + "-x9Kq+z/r"});
        all.insert(all.end(), one.begin(), one.end());
    }
    return kavrel::redact::longest_first(std::move(all));
}

// Engine output of n bytes: its error lines, a secret's Base64 and a percent-encoded one now and then.
std::string output_of(std::size_t n) {
    const std::string lines[] = {
        "ERROR[0042] outbound/socks[proxy-117]: dial tcp 10.20.30.117:1080: connect: connection refused\n",
        "DEBUG[0043] auth Basic dXNlci0xMTc6UHc5MjY1MjMteDlLcSt6L3I= sent to h.example\n",
        "WARN[0044] socks5://user-3:Pw23757-x9Kq%2Bz%2Fr@10.0.0.3:1080 refused +0700 2026-12-16\n"};
    std::string out;
    for (std::size_t i = 0; out.size() < n; ++i) out += lines[i % 3];
    out.resize(n);
    return out;
}

double scan_seconds(const SecretMatcher& matcher, const std::string& text) {
    auto start = std::chrono::steady_clock::now();
    auto shown = matcher.mask(text);
    benchmark::DoNotOptimize(shown.data());
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// range(0): the text's bytes.
void BM_MatcherScan(benchmark::State& state) {
    const SecretMatcher matcher(batch_secrets());
    const auto text = output_of(static_cast<std::size_t>(state.range(0)));
    double best = 1e9;
    for (auto _ : state) best = std::min(best, scan_seconds(matcher, text));
    state.counters["ns_per_text_byte"] = best * 1e9 / static_cast<double>(text.size());
}
BENCHMARK(BM_MatcherScan)->Arg(256 << 10)->Arg(4 << 20)->Unit(benchmark::kMillisecond)->Iterations(3);

// The time per byte of 4 MiB of output beside 256 KiB: 1 for a reading linear in the text.
void BM_MatcherScanGrowth(benchmark::State& state) {
    const SecretMatcher matcher(batch_secrets());
    const auto small_text = output_of(256 << 10), large_text = output_of(4 << 20);
    double small = 1e9, large = 1e9;
    for (auto _ : state) {
        small = std::min(small, scan_seconds(matcher, small_text));
        large = std::min(large, scan_seconds(matcher, large_text));
    }
    state.counters["time_growth"] = large / small / 16.0;
}
BENCHMARK(BM_MatcherScanGrowth)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
