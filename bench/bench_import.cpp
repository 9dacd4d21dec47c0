// Import speed: single lines (target at least 300,000 lines a second on one core) and a whole 8 MB pasted
// text of mixed forms (target under one second, peak memory under 250 MB); 8 MB of short host:port lines
// beside the floor of splitting that text into lines and reading each host and port.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "kavrel/import/import.hpp"
#include "kavrel/import/link.hpp"
#include "kavrel/import/text.hpp"
#include "mixed_lines.hpp"
#include "proc_status.hpp"

namespace {

using namespace kavrel::import;
using kavrel::bench::line_for;
using kavrel::bench::reset_peak;
using kavrel::bench::status_mb;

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
    reset_peak();
    for (auto _ : state) {
        auto outcome = import_text(text, PlainKind::Socks5);
        benchmark::DoNotOptimize(outcome.proxies.data());
        state.counters["proxies"] = static_cast<double>(outcome.proxies.size());
    }
    state.counters["MB"] = static_cast<double>(text.size()) / (1024.0 * 1024.0);
    // The commands cap an import at 8 MiB: the process's peak while importing that much (target: under 250).
    state.counters["peak_rss_MB"] = status_mb("VmHWM");
}
BENCHMARK(BM_ImportText8MB)->Unit(benchmark::kMillisecond);

// The floor of an import of host:port lines: the text split into lines and each line's host and port read.
std::size_t split_and_parse(std::string_view text) {
    std::size_t read = 0;
    while (!text.empty()) {
        std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        std::size_t colon = line.rfind(':');
        if (colon == std::string_view::npos || colon == 0) continue;
        unsigned port = 0;
        auto [at, ec] = std::from_chars(line.data() + colon + 1, line.data() + line.size(), port);
        if (ec == std::errc() && at == line.data() + line.size() && port <= 65535) ++read;
    }
    return read;
}

// The most proxies 8 MiB can hold: short plain lines, every one a distinct proxy (same peak target).
void BM_ImportShortLines8MB(benchmark::State& state) {
    std::string text;
    for (std::size_t i = 0; text.size() < 8 * 1024 * 1024 - 32; ++i)
        text +=
            fmt::format("10.{}.{}.{}:{}\n", i % 250, (i / 250) % 250, (i / 62500) % 250 + 1, 1000 + i % 7);
    const auto lines = static_cast<double>(std::count(text.begin(), text.end(), '\n'));
    reset_peak();
    for (auto _ : state) {
        auto outcome = import_text(text, PlainKind::Socks5);
        benchmark::DoNotOptimize(outcome.proxies.data());
        state.counters["proxies"] = static_cast<double>(outcome.proxies.size());
    }
    state.counters["MB"] = static_cast<double>(text.size()) / (1024.0 * 1024.0);
    state.counters["peak_rss_MB"] = status_mb("VmHWM");
    state.counters["lines_per_s"] = benchmark::Counter(lines, benchmark::Counter::kIsIterationInvariantRate);
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < 10; ++i) benchmark::DoNotOptimize(split_and_parse(text));
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / 10;
    state.counters["floor_lines_per_s"] = lines / seconds;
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

// kavrel fixes glibc's mmap threshold (src/main.cpp); the import runs under the same allocator here, or the
// threshold raised by an earlier benchmark's large blocks would keep freed blocks resident in the figures.
int main(int argc, char** argv) {
    mallopt(M_MMAP_THRESHOLD, 256 * 1024);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
