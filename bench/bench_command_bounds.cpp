// Every command of the program with an argument of 22 MB, the most the bridge lets through (256 parts of a
// quarter of a mebibyte's characters / 3), as a page script gone wrong sends it: in parts put together as
// the window puts them together, then read by the dispatcher over a real AppCore. Two arguments: 22 MB of
// values ({"x":[0,0,...]}) and one text of 22 MB ({"text":"..."}); then four calls of the first at once.
// What the process holds at its peak beyond what it held before the parts came (the page's own copy of the
// argument is not the program's), per byte of the arguments (target: at most five), and whether the call
// was refused. Then check_proxies and delete_proxies with 1,000,010 ids, the same figure (target: at most
// five).
#include <benchmark/benchmark.h>

#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <string>
#include <vector>

#include "harness.hpp"
#include "kavrel/shell/call_parts.hpp"
#include "proc_status.hpp"

namespace {

using kavrel::commands::Answer;
using kavrel::commands::test::Harness;
namespace shell = kavrel::shell;

constexpr std::size_t kPartChars = shell::kCallPart / 3;
constexpr std::size_t kArgumentBytes = kPartChars * shell::kCallParts;

std::string values_argument() {
    std::string out = R"({"x":[0)";
    out.reserve(kArgumentBytes);
    while (out.size() + 4 < kArgumentBytes) out += ",0";
    return out + "]}";
}

std::string text_argument() {
    std::string out = R"({"text":")";
    out.reserve(kArgumentBytes);
    out.append(kArgumentBytes - out.size() - 2, 'a');
    return out + "\"}";
}

Harness& harness() {
    static Harness h;
    return h;
}

// The calls, their parts sent one after another, call after call, as the bridge script sends them, each
// whole call dispatched as its last part comes; the answers once all are in.
std::vector<Answer> send(const std::string& name, const std::string& argument, std::size_t calls) {
    Harness& h = harness();
    const kavrel::commands::Table table = kavrel::commands::make_table();
    shell::CallParts parts;
    const std::size_t count = (argument.size() + kPartChars - 1) / kPartChars;
    std::vector<std::promise<Answer>> answers(calls);
    std::vector<std::future<Answer>> waiting;
    for (auto& a : answers) waiting.push_back(a.get_future());
    for (std::size_t index = 0; index < count; ++index) {
        for (std::size_t c = 0; c < calls; ++c) {
            auto part = shell::CallPart{
                name, "b" + std::to_string(c) + ":" + std::to_string(index) + ":" + std::to_string(count),
                argument.substr(index * kPartChars, kPartChars)};
            auto whole = parts.add(std::move(part));
            if (!whole || !*whole) continue;
            kavrel::commands::dispatch_detached(
                table, h.context(), std::move((*whole)->name), std::move((*whole)->args_json),
                [&answers, c](Answer a) { answers[c].set_value(std::move(a)); });
        }
    }
    std::vector<Answer> out;
    for (auto& w : waiting) out.push_back(w.get());
    return out;
}

// range(0): the command's place among the names; range(1): 0 values, 1 a text, 2 four calls of values.
void BM_CommandArgumentOf22MB(benchmark::State& state) {
    const auto names = kavrel::commands::make_table().names();
    const auto& name = names.at(static_cast<std::size_t>(state.range(0)));
    const int shape = static_cast<int>(state.range(1));
    constexpr const char* kShapes[] = {"values", "a text", "values, four at once"};
    const std::string argument = shape == 1 ? text_argument() : values_argument();
    const std::size_t calls = shape == 2 ? 4 : 1;
    double held = 0;
    std::size_t refused = 0;
    std::string answer;
    for (auto _ : state) {
        malloc_trim(0);
        kavrel::bench::reset_peak();
        const double before = kavrel::bench::status_mb("VmRSS");
        auto answers = send(name, argument, calls);
        held = std::max(held, kavrel::bench::status_mb("VmHWM") - before);
        refused = static_cast<std::size_t>(
            std::ranges::count_if(answers, [](const Answer& a) { return !a.has_value(); }));
        answer = answers.front() ? "answered" : answers.front().error().substr(0, 60);
    }
    const double argument_mb = static_cast<double>(argument.size() * calls) / 1048576.0;
    state.SetLabel(name + ", " + kShapes[shape] + ": " + answer);
    state.counters["argument_MB"] = argument_mb;
    state.counters["held_MB"] = held;
    state.counters["held_per_argument"] = held / argument_mb;
    state.counters["refused"] = static_cast<double>(refused);
}

void all_commands(benchmark::internal::Benchmark* b) {
    const auto count = static_cast<std::int64_t>(kavrel::commands::make_table().size());
    for (std::int64_t i = 0; i < count; ++i)
        for (std::int64_t shape = 0; shape < 3; ++shape) b->Args({i, shape});
}
BENCHMARK(BM_CommandArgumentOf22MB)->Apply(all_commands)->Unit(benchmark::kMillisecond)->Iterations(1);

// A list of ids as a page sends one for "Kiểm tra tất cả" or "Xoá đã chọn" past a million rows, over an
// empty store: what reading it holds at its peak per byte of its text (target: at most five; read as JSON
// values, the same list once took over a hundred bytes for each).
void BM_IdListPastAMillion(benchmark::State& state) {
    const std::string name = state.range(0) == 0 ? "check_proxies" : "delete_proxies";
    std::string argument = R"({"ids":[)";
    for (std::int64_t id = 1; id <= 1'000'010; ++id) {
        if (id > 1) argument += ',';
        argument += std::to_string(1'000'000'000 + id);
    }
    argument += "]}";
    double held = 0;
    std::string answer;
    for (auto _ : state) {
        malloc_trim(0);
        kavrel::bench::reset_peak();
        const double before = kavrel::bench::status_mb("VmRSS");
        auto answers = send(name, argument, 1);
        held = std::max(held, kavrel::bench::status_mb("VmHWM") - before);
        answer = answers.front() ? "answered" : answers.front().error().substr(0, 60);
    }
    const double argument_mb = static_cast<double>(argument.size()) / 1048576.0;
    state.SetLabel(name + ", 1000010 ids: " + answer);
    state.counters["argument_MB"] = argument_mb;
    state.counters["held_MB"] = held;
    state.counters["held_per_argument"] = held / argument_mb;
}
BENCHMARK(BM_IdListPastAMillion)->DenseRange(0, 1)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
