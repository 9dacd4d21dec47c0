// Import speed: single lines (target at least 300,000 lines a second on one core) and a whole 8 MB pasted
// text of mixed forms (target under one second, peak memory under 250 MB).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <fmt/format.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "kavrel/import/import.hpp"
#include "kavrel/import/link.hpp"
#include "kavrel/import/text.hpp"

namespace {

using namespace kavrel::import;

// The process's peak resident memory is counted again from the current size (Linux: clear_refs 5).
void reset_peak_rss() {
    std::ofstream("/proc/self/clear_refs") << "5";
}

// VmHWM: the peak resident memory since the last reset, in MB.
double peak_rss_mb() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.starts_with("VmHWM:")) return std::stod(line.substr(6)) / 1024.0;
    return 0;
}

// Mixed lines as providers hand them out: every scheme, plain lines in their orders, a few refusals.
std::string line_for(std::size_t i) {
    std::string host = fmt::format("{}.{}.{}.{}", 10 + i % 200, (i / 7) % 250, (i / 13) % 250, i % 250 + 1);
    std::string uuid = fmt::format("{:08x}-4b5a-6978-8796-a5b4c3d2e1f0", static_cast<unsigned>(i));
    unsigned port = 1000 + static_cast<unsigned>(i % 60000);
    switch (i % 12) {
        case 0:
            return fmt::format("socks5://user{}:pass{}@{}:{}#node%20{}", i, i, host, port, i);
        case 1:
            return fmt::format("{}:{}:user{}:pa:ss{}", host, port, i, i);
        case 2:
            return fmt::format("user{}:pw{}@{}:{}", i, i, host, port);
        case 3:
            return fmt::format(
                "vless://"
                "{}@{}:{}?security=reality&pbk=K{}&sid=ab&sni=x.example&fp=chrome&type=grpc&serviceName=svc#"
                "R{}",
                uuid, host, port, i, i);
        case 4:
            return fmt::format(
                "trojan://secret{}@{}:{}?sni=t.example&type=ws&path=%2Fws&host=cdn.example#T{}", i, host,
                port, i);
        case 5:
            return "ss://" + encode_base64(fmt::format("aes-256-gcm:pw{}", i), true) +
                   fmt::format("@{}:{}#S{}", host, port, i);
        case 6:
            return "vmess://" +
                   encode_base64(
                       fmt::format(
                           R"({{"add":"{}","port":{},"id":"{}","aid":0,"net":"ws","path":"/w","tls":"tls","sni":"v.example","ps":"V{}"}})",
                           host, port, uuid, i),
                       false);
        case 7:
            return fmt::format("hy2://pw{}@{}:{},5000-6000/?obfs-password=o&up=100%20Mbps&down=1g#H{}", i,
                               host, port, i);
        case 8:
            return fmt::format("tuic://{}:pw{}@{}:{}?cc=bbr&alpn=h3#U{}", uuid, i, host, port, i);
        case 9:
            return fmt::format("https://u:p@{}:{}?sni=s.example&alpn=h2,http/1.1", host, port);
        case 10:
            return fmt::format("{} {} user{} pass{}", host, port, i, i);
        default:
            return fmt::format("{}:{}", host, i % 3 == 0 ? 0 : port);
    }
}

std::vector<std::string> lines(std::size_t n) {
    std::vector<std::string> out;
    out.reserve(n);
    for (std::size_t i = 0; i < n; ++i) out.push_back(line_for(i));
    return out;
}

void BM_ParseLines(benchmark::State& state) {
    auto input = lines(100'000);
    for (auto _ : state) {
        std::size_t ok = 0;
        for (const auto& l : input) ok += parse_line(l, PlainKind::Http).has_value();
        benchmark::DoNotOptimize(ok);
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * input.size()));
    state.counters["lines_per_s"] =
        benchmark::Counter(static_cast<double>(input.size()), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_ParseLines)->Unit(benchmark::kMillisecond);

// The same 100,000 lines as a file: read from disk, split into lines and parsed, per pass.
void BM_ParseLinesFile(benchmark::State& state) {
    auto path = std::filesystem::temp_directory_path() / fmt::format("kavrel-bench-lines-{}.txt", ::getpid());
    {
        std::ofstream out(path, std::ios::binary);
        for (const auto& l : lines(100'000)) out << l << '\n';
    }
    std::size_t count = 0;
    for (auto _ : state) {
        std::ifstream in(path, std::ios::binary);
        std::string line;
        std::size_t ok = 0;
        count = 0;
        while (std::getline(in, line)) {
            ++count;
            ok += parse_line(line, PlainKind::Http).has_value();
        }
        benchmark::DoNotOptimize(ok);
    }
    std::filesystem::remove(path);
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * count));
    state.counters["lines_per_s"] =
        benchmark::Counter(static_cast<double>(count), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_ParseLinesFile)->Unit(benchmark::kMillisecond);

void BM_ImportText8MB(benchmark::State& state) {
    std::string text;
    std::size_t i = 0;
    while (text.size() < 8 * 1024 * 1024 - 512) {
        text += line_for(i++);
        text += i % 50 == 0 ? "\n# group\n\n" : "\n";
    }
    reset_peak_rss();
    for (auto _ : state) {
        auto outcome = import_text(text, PlainKind::Socks5);
        benchmark::DoNotOptimize(outcome.proxies.data());
        state.counters["proxies"] = static_cast<double>(outcome.proxies.size());
    }
    state.counters["MB"] = static_cast<double>(text.size()) / (1024.0 * 1024.0);
    // The commands cap an import at 8 MiB: the process's peak while importing that much (target: under 250).
    state.counters["peak_rss_MB"] = peak_rss_mb();
}
BENCHMARK(BM_ImportText8MB)->Unit(benchmark::kMillisecond);

// The most proxies 8 MiB can hold: short plain lines, every one a distinct proxy (same peak target).
void BM_ImportShortLines8MB(benchmark::State& state) {
    std::string text;
    for (std::size_t i = 0; text.size() < 8 * 1024 * 1024 - 32; ++i)
        text +=
            fmt::format("10.{}.{}.{}:{}\n", i % 250, (i / 250) % 250, (i / 62500) % 250 + 1, 1000 + i % 7);
    reset_peak_rss();
    for (auto _ : state) {
        auto outcome = import_text(text, PlainKind::Socks5);
        benchmark::DoNotOptimize(outcome.proxies.data());
        state.counters["proxies"] = static_cast<double>(outcome.proxies.size());
    }
    state.counters["MB"] = static_cast<double>(text.size()) / (1024.0 * 1024.0);
    state.counters["peak_rss_MB"] = peak_rss_mb();
}
BENCHMARK(BM_ImportShortLines8MB)->Unit(benchmark::kMillisecond);

// A minified configuration on one line whose every outbound is refused: each failure reports that line.
void BM_OneLineJsonFailures(benchmark::State& state) {
    std::string text = R"({"outbounds":[)";
    for (int i = 0; i < 20'000; ++i)
        text += fmt::format(R"({}{{"type":"socks","server":"1.2.3.{}","server_port":0,"password":"pw{}"}})",
                            i ? "," : "", i % 250, i);
    text += "]}";
    for (auto _ : state) {
        auto outcome = import_text(text, PlainKind::Http);
        benchmark::DoNotOptimize(outcome.failures.data());
        state.counters["failures"] = static_cast<double>(outcome.failures.size());
    }
}
BENCHMARK(BM_OneLineJsonFailures)->Unit(benchmark::kMillisecond);

// A pretty-printed configuration whose tags carry blanks, so no line holds the trimmed tag.
void BM_PrettyJsonUnmatchedTags(benchmark::State& state) {
    std::string text = "{\n  \"outbounds\": [\n";
    for (int i = 0; i < 50'000; ++i)
        text += fmt::format(
            "{}    {{\n      \"type\": \"socks\",\n      \"tag\": \" t{} \",\n"
            "      \"server\": \"1.2.3.{}\",\n      \"server_port\": {}\n    }}",
            i ? ",\n" : "", i, i % 250, 1 + i);
    text += "\n  ]\n}\n";
    for (auto _ : state) {
        auto outcome = import_text(text, PlainKind::Http);
        benchmark::DoNotOptimize(outcome.proxies.data());
        state.counters["proxies"] = static_cast<double>(outcome.proxies.size());
    }
    state.counters["MB"] = static_cast<double>(text.size()) / (1024.0 * 1024.0);
}
BENCHMARK(BM_PrettyJsonUnmatchedTags)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
