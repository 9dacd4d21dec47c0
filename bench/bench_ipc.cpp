// The socket protocol's cost per message: a start request with routing rules, a status reply, and a line at
// the size limit (what one client can make the service parse).
#include <benchmark/benchmark.h>

#include "kavrel/ipc/protocol.hpp"

namespace {

using namespace kavrel;

// Two hundred distinct domain rules, r0 for host0.example.com up to r199, make up the bulk of the
// encoded request.
std::string start_line() {
    model::Routing routing;
    routing.mode = model::RouteMode::RulesOnly;
    for (int i = 0; i < 200; ++i)
        routing.rules.push_back({"r" + std::to_string(i), true, model::RuleKind::Domain,
                                 "host" + std::to_string(i) + ".example.com", model::RuleAction::Proxy});
    routing.bypass = {"<local>", "10.0.0.0/8", "192.168.0.0/16"};
    ipc::request::Start start{
        model::Proxy{"bench", "proxy.example.com", 443, model::protocol::Trojan{"password", {}, {}}},
        ipc::TunOptions{ipc::Ipv6Choice::Block, true, model::DnsChoice::Cloudflare, true, routing}};
    // The result is dereferenced unchecked, so the values above must stay ones that encode
    // accepts.
    return *ipc::encode(start);
}

// The request is encoded once before the loop, so only decoding is timed; bytes per second count
// the encoded line's length.
void DecodeStart(benchmark::State& state) {
    auto line = start_line();
    for (auto _ : state) benchmark::DoNotOptimize(ipc::decode_request(line));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * line.size()));
}
BENCHMARK(DecodeStart);

// The texts hold multi-byte UTF-8, and building the Response from s is timed together with its
// encoding.
void EncodeStatus(benchmark::State& state) {
    ipc::ServiceStatus s{ipc::RunState::Running,
                         "Máy chủ",
                         1700000000,
                         ipc::ClashApiInfo{9090, std::string(32, 'a')},
                         true,
                         3,
                         "sing-box dừng bất thường (mã 1)"};
    for (auto _ : state) benchmark::DoNotOptimize(ipc::encode(ipc::Response(s)));
}
BENCHMARK(EncodeStatus);

void DecodeLineAtTheLimit(benchmark::State& state) {
    const std::string head = R"({"cmd":"status","pad":")";
    const std::string tail = "\"}\n";
    // The padding fills what head (23 bytes) and tail (3, newline included) leave, so the line is
    // exactly kLineLimit bytes long; a limit under 26 would wrap the unsigned subtraction.
    std::string line = head + std::string(ipc::kLineLimit - head.size() - tail.size(), 'x') + tail;
    for (auto _ : state) benchmark::DoNotOptimize(ipc::decode_request(line));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * line.size()));
}
BENCHMARK(DecodeLineAtTheLimit);

}  // namespace

BENCHMARK_MAIN();
