// The proxy store at scale: batch insert speed, listing with every row unsealed, and file size per proxy.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <map>
#include <memory>

#include "kavrel/platform/secret_sealer.hpp"
#include "kavrel/store/proxy_store.hpp"
#include "kavrel/testkit/testkit.hpp"

namespace {

using namespace kavrel;

// A realistic mix of kinds, every one a different endpoint.
model::Proxy make_proxy(int i) {
    using namespace model::protocol;
    std::string server = "node-" + std::to_string(i) + ".example.net";
    auto port = static_cast<std::uint16_t>(1024 + i % 60000);
    std::string name = "Proxy " + std::to_string(i);
    model::Tls tls;
    tls.server_name = "cdn.example.com";
    tls.alpn = {"h2", "http/1.1"};
    tls.fingerprint = "chrome";
    switch (i % 4) {
        case 0: {
            model::Tls reality = tls;
            reality.reality =
                model::Reality{"Zm9vYmFyYmF6cXV4cXV1eGNvcmdlZ3JhdWx0Z2FycGx5", std::string("6ba85179")};
            return {
                name, server, port,
                Vless{"b831381d-6324-4d53-ad4f-8cda48b30811", std::string("xtls-rprx-vision"), {}, reality}};
        }
        case 1:
            return {name, server, port,
                    Trojan{"trojan-password-" + std::to_string(i),
                           model::transport::Ws{"/ws", "cdn.example.com"}, tls}};
        case 2:
            return {name, server, port,
                    Shadowsocks{"2022-blake3-aes-128-gcm", "c2hhZG93c29ja3MtcGFzc3dvcmQ=", {}, {}}};
        default:
            return {
                name, server, port,
                Socks5{std::string("user" + std::to_string(i)), std::string("pass-" + std::to_string(i))}};
    }
}

std::vector<store::ProxyInsert> make_batch(int n, int offset = 0) {
    std::vector<store::ProxyInsert> batch;
    batch.reserve(n);
    for (int i = 0; i < n; ++i)
        batch.push_back(store::ProxyInsert{make_proxy(offset + i),
                                           {"tag-a", "tag-b"},
                                           std::string("Group " + std::to_string(i % 20)),
                                           std::nullopt,
                                           std::nullopt});
    return batch;
}

store::ProxyStore open_store(const testkit::TempDir& dir) {
    auto s = store::ProxyStore::open(dir / "proxies.db",
                                     std::make_unique<platform::SodiumSealer>(dir / "seal.key"));
    if (!s) std::abort();
    return std::move(*s);
}

std::uintmax_t size_of(const std::filesystem::path& p) {
    std::error_code ec;
    auto n = std::filesystem::file_size(p, ec);
    return ec ? 0 : n;
}

void BM_InsertBatch(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    auto batch = make_batch(n);
    double bytes_per_proxy = 0;
    for (auto _ : state) {
        state.PauseTiming();
        testkit::TempDir dir("kavrel-bench-store");
        auto st = open_store(dir);
        state.ResumeTiming();
        auto report = st.insert_batch(batch);
        if (!report || report->ids.size() != batch.size()) std::abort();
        state.PauseTiming();
        (void)st.connection().exec("PRAGMA wal_checkpoint(TRUNCATE)");
        bytes_per_proxy =
            static_cast<double>(size_of(dir / "proxies.db") + size_of(dir / "proxies.db-wal")) / n;
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * n);
    state.counters["bytes_per_proxy"] = bytes_per_proxy;
}
BENCHMARK(BM_InsertBatch)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// One filled store per size, kept for the whole run.
struct Filled {
    std::unique_ptr<testkit::TempDir> dir;
    std::optional<store::ProxyStore> store;
};

store::ProxyStore& filled(int n) {
    static std::map<int, Filled> stores;
    auto& f = stores[n];
    if (!f.store) {
        f.dir = std::make_unique<testkit::TempDir>("kavrel-bench-list");
        f.store.emplace(open_store(*f.dir));
        if (!f.store->insert_batch(make_batch(n))) std::abort();
    }
    return *f.store;
}

void BM_List(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    auto& st = filled(n);
    for (auto _ : state) {
        auto rows = st.list({});
        if (!rows || rows->size() != static_cast<std::size_t>(n)) std::abort();
        benchmark::DoNotOptimize(rows->data());
    }
    state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_List)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
