// The worst 8 MB texts for the importer: millions of tiny values or refused entries. Their time and the
// process's peak memory (so far, over all cases) must stay bounded (target: under two seconds and 512 MB
// each). First, one refused line of 4, 8 and 16 KiB (16 KiB is the longest a line may be) of a piece pasted
// over and over, or of random signs: its reading and masking (target: under 0.2 s and 150 MB each, and time
// growing no faster than the line). Then what an import of a real sing-box JSON or YAML configuration holds
// at its peak beside the text it reads, of 8 MB (the most the import command takes) and of 16 MB, below the
// limit on values, and of 4 MB of small values beside the one proxy it holds (target: at most five times the
// text). Last, texts that one long value makes large, at two sizes four times apart: a YAML alias of a text
// of 1 and 4 MB used twice or 2,000 times in an entry, as names, as passwords or beside the list, and a JSON
// or YAML string of 8 and 32 MB beside the list or as one value of an entry; what the import holds beside the
// text (target: at most five times the text) and its time per byte of the larger text beside the smaller's
// (target: at most 1.5, 1 being linear).
#include <benchmark/benchmark.h>

#include <malloc.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <string>

#include "kavrel/import/import.hpp"
#include "proc_status.hpp"

namespace {

using namespace kavrel::import;

constexpr std::size_t kEightMb = 8 * 1024 * 1024;

std::string repeated(std::string_view head, std::string_view item, std::string_view sep,
                     std::string_view tail, std::size_t bytes = kEightMb) {
    std::string out(head);
    out.reserve(bytes);
    out += item;
    while (out.size() + sep.size() + item.size() + tail.size() <= bytes) {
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

std::string long_line(std::size_t piece, std::size_t length) {
    std::string out;
    if (piece < std::size(kPieces)) {
        while (out.size() < length) out += kPieces[piece];
    } else {
        constexpr std::string_view kSigns = "!\"#$%&'()*+,-./:;<=>?@[\\]^_`{|}~";
        std::uint32_t x = 2463534242u;  // xorshift: the same signs each run
        while (out.size() < length) {
            x ^= x << 13;
            x ^= x >> 17;
            x ^= x << 5;
            out += kSigns[x % kSigns.size()];
        }
    }
    out.resize(length);
    return out + "\n";
}

void BM_RefusedLongLine(benchmark::State& state) {
    auto piece = static_cast<std::size_t>(state.range(0));
    state.SetLabel(piece < std::size(kPieces) ? kPieces[piece] : "random signs");
    run(state, long_line(piece, static_cast<std::size_t>(state.range(1))));
}
BENCHMARK(BM_RefusedLongLine)
    ->ArgsProduct({benchmark::CreateDenseRange(0, std::size(kPieces), 1), {4096, 8192, 16384}})
    ->Unit(benchmark::kMillisecond);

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

// A configuration of full proxies (TLS, a transport, a few dozen values each) of about `bytes` bytes.
std::string configuration(bool json, std::size_t bytes) {
    std::string out = json ? "{\"outbounds\":[\n" : "proxies:\n";
    for (std::size_t i = 0; out.size() < bytes; ++i) {
        auto n = std::to_string(i);
        auto host = "h" + n + ".example.com";
        auto port = std::to_string(1 + i % 60000);
        if (json)
            out +=
                std::string(i ? ",\n" : "") + R"(  {"type":"vless","tag":"p)" + n + R"(","server":")" + host +
                R"(","server_port":)" + port +
                R"(,"uuid":"0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0","flow":"xtls-rprx-vision","tls":{)"
                R"("enabled":true,"server_name":"sni.example.com","insecure":false,"alpn":["h2","http/1.1"],)"
                R"("utls":{"enabled":true,"fingerprint":"chrome"}},"transport":{"type":"ws","path":"/ws",)"
                R"("headers":{"Host":"cdn.example.com"}}})";
        else
            out +=
                "  - name: p" + n + "\n    type: vless\n    server: " + host + "\n    port: " + port +
                "\n    uuid: 0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0\n    tls: true\n    servername: "
                "sni.example.com\n    alpn: [h2, http/1.1]\n    client-fingerprint: chrome\n    network: ws\n"
                "    ws-opts:\n      path: /ws\n      headers:\n        Host: cdn.example.com\n";
    }
    if (json) out += "\n]}\n";
    return out;
}

// What an import holds at its peak beside the text it reads, as counters beside the text's size.
void held_by_import(benchmark::State& state, const std::string& text) {
    std::size_t proxies = 0;
    double held = 0;
    for (auto _ : state) {
        // Memory freed earlier goes back first: an import that reused it would not show in the figure.
        malloc_trim(0);
        kavrel::bench::reset_peak();
        double before = kavrel::bench::status_mb("VmRSS");
        auto outcome = import_text(text, PlainKind::Http);
        held = std::max(held, kavrel::bench::status_mb("VmHWM") - before);
        proxies = outcome.proxies.size();
        benchmark::DoNotOptimize(outcome.proxies.data());
    }
    state.counters["proxies"] = static_cast<double>(proxies);
    state.counters["input_MB"] = static_cast<double>(text.size()) / 1048576.0;
    state.counters["held_MB"] = held;
    state.counters["held_per_input"] = held * 1048576.0 / static_cast<double>(text.size());
}

// range(0): 0 for JSON, 1 for YAML; range(1): the text's size in MB.
void BM_HeldByImport(benchmark::State& state) {
    bool json = state.range(0) == 0;
    state.SetLabel(json ? "sing-box JSON" : "YAML");
    held_by_import(state, configuration(json, static_cast<std::size_t>(state.range(1)) * 1024 * 1024));
}
BENCHMARK(BM_HeldByImport)->ArgsProduct({{0, 1}, {8, 16}})->Unit(benchmark::kMillisecond)->Iterations(2);

// One proxy and about two million small values (4 MB, just under the limit on values) where no proxy is
// read from them: beside the list, or inside the one entry (target: at most five times the text).
// Last, the same values one to a line.
enum class Beside { YamlRootKey, YamlEntry, JsonRootKey, JsonEntry, YamlLines, JsonLines };

std::string values_beside(Beside where) {
    constexpr std::size_t kFourMb = 4 * 1000 * 1000 - 100;
    const std::string values = repeated("[", "0", ",", "]", kFourMb);
    switch (where) {
        case Beside::YamlRootKey:
            return "proxies:\n  - {type: socks5, server: 1.2.3.4, port: 1080}\nother: " + values + "\n";
        case Beside::YamlEntry:
            return "proxies:\n  - type: socks5\n    server: 1.2.3.4\n    port: 1080\n    other: " + values +
                   "\n";
        case Beside::JsonRootKey:
            return R"({"other":)" + values +
                   R"(,"outbounds":[{"type":"socks","server":"1.2.3.4","server_port":1080}]})";
        case Beside::JsonEntry:
            return R"({"outbounds":[{"type":"socks","server":"1.2.3.4","server_port":1080,"other":)" +
                   values + "}]}";
        case Beside::YamlLines:
            return "proxies:\n  - {type: socks5, server: 1.2.3.4, port: 1080}\nother:\n" +
                   repeated("- ", "0", "\n- ", "\n", kFourMb);
        case Beside::JsonLines:
            return R"({"outbounds":[{"type":"socks","server":"1.2.3.4","server_port":1080}],"other":[)" +
                   repeated("", "0", ",\n", "", kFourMb) + "]}";
    }
    return {};
}

void BM_HeldBesideTheProxies(benchmark::State& state) {
    constexpr const char* kLabels[] = {"YAML root key", "YAML entry",          "JSON root key",
                                       "JSON entry",    "YAML root key lines", "JSON root key lines"};
    state.SetLabel(kLabels[state.range(0)]);
    held_by_import(state, values_beside(static_cast<Beside>(state.range(0))));
}
BENCHMARK(BM_HeldBesideTheProxies)->DenseRange(0, 5)->Unit(benchmark::kMillisecond)->Iterations(2);

// An import's seconds and what it holds at its peak beside the text, in MB.
struct Cost {
    double seconds = 0;
    double held_mb = 0;
};

Cost import_cost(const std::string& text) {
    malloc_trim(0);
    kavrel::bench::reset_peak();
    const double before = kavrel::bench::status_mb("VmRSS");
    auto start = std::chrono::steady_clock::now();
    auto outcome = import_text(text, PlainKind::Http);
    Cost c;
    c.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    c.held_mb = kavrel::bench::status_mb("VmHWM") - before;
    benchmark::DoNotOptimize(outcome.proxies.data());
    return c;
}

// A text made of one long value at two sizes, `make(bytes)`: the larger one's held memory per byte and its
// time per byte beside the smaller one's, the least of the runs.
template <class Make>
void grows_with(benchmark::State& state, std::size_t small_bytes, Make&& make) {
    const std::string small = make(small_bytes), large = make(4 * small_bytes);
    Cost least_small{1e9, 0}, least_large{1e9, 0};
    for (auto _ : state) {
        auto a = import_cost(small), b = import_cost(large);
        least_small.seconds = std::min(least_small.seconds, a.seconds);
        least_large.seconds = std::min(least_large.seconds, b.seconds);
        least_large.held_mb = std::max(least_large.held_mb, b.held_mb);
    }
    const double mb = static_cast<double>(large.size()) / 1048576.0;
    state.counters["input_MB"] = mb;
    state.counters["held_MB"] = least_large.held_mb;
    state.counters["held_per_input"] = least_large.held_mb / mb;
    state.counters["ms"] = least_large.seconds * 1e3;
    state.counters["time_growth"] = least_large.seconds / least_small.seconds *
                                    static_cast<double>(small.size()) / static_cast<double>(large.size());
}

// `x: &a "<text>"` and the list: range(0) where the alias is used (0 in one entry's list, 1 as each entry's
// name, 2 as each entry's password, 3 beside the list), range(1) how many times.
void BM_YamlAliasOfALongText(benchmark::State& state) {
    constexpr const char* kWhere[] = {"in an entry", "as names", "as passwords", "beside the list"};
    const auto where = state.range(0);
    const auto uses = static_cast<std::size_t>(state.range(1));
    state.SetLabel(std::string(kWhere[where]) + " x" + std::to_string(uses));
    grows_with(state, 1'000'000, [&](std::size_t bytes) {
        std::string out = "x: &a \"" + std::string(bytes, 't') + "\"\nproxies:\n";
        auto entry = [&](std::size_t i, const std::string& field) {
            out += "  - {type: socks5, port: 1080, server: 1.2.3." + std::to_string(i % 250) + ", " + field +
                   "}\n";
        };
        if (where == 0) {
            std::string list = "*a";
            for (std::size_t i = 1; i < uses; ++i) list += ", *a";
            entry(0, "extra: [" + list + "]");
        } else if (where == 3) {
            entry(0, "name: n");
            out += "other:\n";
            for (std::size_t i = 0; i < uses; ++i) out += "  - *a\n";
        } else {
            for (std::size_t i = 0; i < uses; ++i) entry(i, where == 1 ? "name: *a" : "password: *a");
        }
        return out;
    });
}
BENCHMARK(BM_YamlAliasOfALongText)
    ->ArgsProduct({{0, 1, 2, 3}, {2, 2000}})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

// One string of `bytes` in a JSON (range(0) 0) or YAML (1) text: range(1) 0 beside the list, 1 as an entry's
// name, 2 as its password, 3 as its server, 4 as a value no reader reads.
void BM_OneLongString(benchmark::State& state) {
    constexpr const char* kWhere[] = {"beside the list", "as a name", "as a password", "as a server",
                                      "as an unread value"};
    const bool json = state.range(0) == 0;
    const auto where = state.range(1);
    state.SetLabel(std::string(json ? "JSON " : "YAML ") + kWhere[where]);
    grows_with(state, 8'000'000, [&](std::size_t bytes) {
        const std::string s(bytes, 'v');
        if (json) {
            std::string entry = R"({"type":"socks","server":"1.2.3.4","server_port":1080)";
            constexpr const char* kKeys[] = {"", "tag", "password", "server", "other"};
            if (where == 3) entry = R"({"type":"socks","server_port":1080)";
            if (where > 0) entry += std::string(",\"") + kKeys[where] + "\":\"" + s + "\"";
            std::string out = "{";
            if (where == 0) out += "\"other\":\"" + s + "\",";
            return out + "\"outbounds\":[" + entry + "}]}";
        }
        std::string entry = "  - {type: socks5, port: 1080";
        constexpr const char* kKeys[] = {"", "name", "password", "server", "other"};
        if (where != 3) entry += ", server: 1.2.3.4";
        if (where > 0) entry += std::string(", ") + kKeys[where] + ": \"" + s + "\"";
        std::string out = "proxies:\n" + entry + "}\n";
        if (where == 0) out += "other: \"" + s + "\"\n";
        return out;
    });
}
BENCHMARK(BM_OneLongString)
    ->ArgsProduct({{0, 1}, {0, 1, 2, 3, 4}})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2);

}  // namespace

BENCHMARK_MAIN();
