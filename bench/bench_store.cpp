// The proxy store at scale: batch insert speed beside its floor (SQLite alone writing the same rows with the
// same statement), listing with every row unsealed, and file size per proxy; and one import of a million
// short lines into an empty store, as the app makes it, beside the sqlite3 CLI inserting the same rows into
// the same schema in one transaction (target: within 1.2x of its time, peak under 400 MB).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <variant>
#include <vector>

#include "kavrel/platform/secret_sealer.hpp"
#include "kavrel/store/proxy_store.hpp"
#include "kavrel/testkit/testkit.hpp"
#include "store_1m.hpp"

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

// The columns insert_batch writes, read back as they lie in the file.
using Value = std::variant<std::monostate, std::int64_t, std::string, std::vector<std::uint8_t>>;
constexpr const char* kWrittenColumns =
    "SELECT name, kind, server, port, group_name, note, tags, secret, dedupe_hash, created_at, "
    "ip_change_link "
    "FROM proxies ORDER BY id";
constexpr const char* kInsert =
    "INSERT INTO proxies (name, kind, server, port, group_name, note, tags, secret, dedupe_hash, created_at, "
    "updated_at, ip_change_link) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?10, ?11) ON CONFLICT "
    "(dedupe_hash) DO NOTHING";

std::vector<std::vector<Value>> written_rows(store::ProxyStore& st) {
    std::vector<std::vector<Value>> rows;
    auto stmt = st.connection().prepare(kWrittenColumns);
    if (!stmt) std::abort();
    while (stmt->step().value_or(false)) {
        std::vector<Value> row;
        for (int c = 0; c < 11; ++c) {
            switch (stmt->column_type(c)) {
                case store::sqlite::ColumnType::Integer:
                    row.emplace_back(stmt->column_int(c));
                    break;
                case store::sqlite::ColumnType::Text:
                    row.emplace_back(std::string(stmt->column_text(c)));
                    break;
                case store::sqlite::ColumnType::Blob: {
                    auto b = stmt->column_blob(c);
                    row.emplace_back(std::vector<std::uint8_t>(b.begin(), b.end()));
                    break;
                }
                default:
                    row.emplace_back();
            }
        }
        rows.push_back(std::move(row));
    }
    return rows;
}

// SQLite alone writing rows into a fresh store, with the page cache a batch insert uses: milliseconds.
double sqlite_insert_ms(const std::vector<std::vector<Value>>& rows) {
    testkit::TempDir dir("kavrel-bench-store-floor");
    auto st = open_store(dir);
    auto& db = st.connection();
    (void)db.exec("PRAGMA cache_size=-32768");
    const auto start = std::chrono::steady_clock::now();
    if (!db.exec("BEGIN IMMEDIATE")) std::abort();
    auto stmt = db.prepare(kInsert);
    if (!stmt) std::abort();
    for (const auto& row : rows) {
        stmt->reset();
        for (int c = 0; c < 11; ++c) {
            const Value& v = row[static_cast<std::size_t>(c)];
            if (auto* i = std::get_if<std::int64_t>(&v))
                (void)stmt->bind(c + 1, *i);
            else if (auto* t = std::get_if<std::string>(&v))
                (void)stmt->bind(c + 1, std::string_view(*t));
            else if (auto* b = std::get_if<std::vector<std::uint8_t>>(&v))
                (void)stmt->bind_blob(c + 1, *b);
            else
                (void)stmt->bind_null(c + 1);
        }
        if (!stmt->step()) std::abort();
    }
    stmt->reset();
    if (!db.exec("COMMIT")) std::abort();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

void BM_InsertBatch(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    auto batch = make_batch(n);
    double bytes_per_proxy = 0;
    std::vector<std::vector<Value>> rows;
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
        if (rows.empty()) rows = written_rows(st);
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * n);
    state.counters["bytes_per_proxy"] = bytes_per_proxy;
    double floor_ms = 0;
    for (int i = 0; i < 3; ++i) floor_ms += sqlite_insert_ms(rows) / 3;
    state.counters["floor_ms"] = floor_ms;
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

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

// The floor of an import: the sqlite3 CLI copying the shared store's rows, the columns an import writes, into
// an empty store in one INSERT ... SELECT (one transaction, one statement for all rows), its cache as the
// CLI leaves it or as large as the import's own (`cache_kib`, 0 for the CLI's).
std::optional<bench::ToolRun> import_floor(const std::filesystem::path& source, std::int64_t cache_kib) {
    testkit::TempDir dir("kavrel-bench-import-floor");
    { auto empty = open_store(dir); }
    std::string sql = cache_kib > 0 ? "PRAGMA cache_size=-" + std::to_string(cache_kib) + ";" : "";
    sql += "ATTACH '" + source.string() +
           "' AS src; BEGIN; INSERT INTO proxies (name, kind, server, port, group_name, tags, secret, "
           "dedupe_hash, created_at, updated_at) SELECT name, kind, server, port, group_name, tags, secret, "
           "dedupe_hash, created_at, updated_at FROM src.proxies ORDER BY id ON CONFLICT (dedupe_hash) DO "
           "NOTHING; COMMIT;";
    return bench::run_tool({"sqlite3", (dir / "proxies.db").string(), sql});
}

// The page cache an import of a million proxies into an empty store gives itself (128 bytes a row).
constexpr std::int64_t kImportCacheKib = 1'000'000 * 128 / 1024;

void BM_ImportMillionLines(benchmark::State& state) {
    auto shared = bench::shared_store_1m();
    if (!shared) {
        state.SkipWithError("the shared store could not be made");
        return;
    }
    const auto source = shared->data / "proxies.db";
    std::vector<double> ours, floor, floor_same_cache;
    double peak = 0, floor_peak = 0;
    for (auto _ : state) {
        // Rounds of the three in turn, so that each sees the machine as busy as the others.
        for (int round = 0; round < 3; ++round) {
            testkit::TempDir dir("kavrel-bench-import-1m");
            auto run = bench::run_tool(bench::fill_store_args(dir.path(), bench::kMillion));
            auto bare = import_floor(source, 0);
            auto same_cache = import_floor(source, kImportCacheKib);
            if (!run || !bare || !same_cache) {
                state.SkipWithError(run ? "sqlite3 failed" : "fill-store failed");
                return;
            }
            ours.push_back(run->seconds);
            peak = std::max(peak, run->peak_mb);
            floor.push_back(bare->seconds);
            floor_same_cache.push_back(same_cache->seconds);
            floor_peak = std::max(floor_peak, bare->peak_mb);
        }
        state.SetIterationTime(median(ours));
    }
    state.counters["peak_MB"] = peak;
    state.counters["floor_ms"] = median(floor) * 1000;
    state.counters["floor_same_cache_ms"] = median(floor_same_cache) * 1000;
    state.counters["floor_peak_MB"] = floor_peak;
}
BENCHMARK(BM_ImportMillionLines)->Unit(benchmark::kMillisecond)->Iterations(1)->UseManualTime();

}  // namespace

BENCHMARK_MAIN();
