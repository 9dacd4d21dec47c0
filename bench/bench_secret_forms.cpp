// The masking forms a check and a connect build of a proxy's secrets, against the secret's length: its
// spellings listed (redact::secrets), prepared for the engine's output (PreparedSecrets) and one error text
// masked with them, for a Trojan password and a SOCKS5 user and password (whose pair is a secret too) of
// 16 KiB (the longest an import takes), 1 MiB and 4 MiB, as stored before imports bounded them. Time per
// byte of the secret must not grow with it (target: the 4 MiB secret at most 1.5 times the 1 MiB one's time
// per byte), and what is held at the peak per byte of the secret is printed.
#include <benchmark/benchmark.h>

#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <string>

#include "kavrel/redact/redact.hpp"
#include "proc_status.hpp"

namespace {

namespace p = kavrel::model::protocol;
using kavrel::redact::PreparedSecrets;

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
};

Cost build_forms(const kavrel::model::Protocol& proto) {
    malloc_trim(0);
    kavrel::bench::reset_peak();
    const double before = kavrel::bench::status_mb("VmRSS");
    auto start = std::chrono::steady_clock::now();
    {
        auto secrets = kavrel::redact::secrets(proto);
        PreparedSecrets prepared(secrets);
        auto shown = kavrel::redact::redact_with_urls(
            "dial tcp 10.20.30.117:443: connect: connection refused (socks5://u:p@h.example:1080)", secrets);
        benchmark::DoNotOptimize(shown.data());
        benchmark::DoNotOptimize(&prepared);
    }
    Cost c;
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
    }
    const double mb = static_cast<double>(bytes) / 1048576.0;
    state.counters["secret_MB"] = mb;
    state.counters["ms_per_secret_MB"] = best.seconds * 1e3 / mb;
    state.counters["held_per_secret_byte"] = best.held_mb / mb;
}
BENCHMARK(BM_SecretForms)
    ->ArgsProduct({{0, 1}, {16 << 10, 1 << 20, 4 << 20}})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

// The time per byte of a 4 MiB secret beside a 1 MiB one's: 1 for a cost linear in the secret.
void BM_SecretFormsGrowth(benchmark::State& state) {
    const int kind = static_cast<int>(state.range(0));
    state.SetLabel(kind == 0 ? "trojan password" : "socks5 user and password");
    double small = 1e9, large = 1e9;
    for (auto _ : state) {
        small = std::min(small, build_forms(protocol(kind, 1 << 20)).seconds);
        large = std::min(large, build_forms(protocol(kind, 4 << 20)).seconds);
    }
    state.counters["time_growth"] = large / small / 4.0;
}
BENCHMARK(BM_SecretFormsGrowth)->DenseRange(0, 1)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
