// Export and restore of 100,000 proxies in the encrypted container, Argon2 step included (target: under
// three seconds each); and export and restore of a million proxies of every kind beside the store's own
// import and list of the same rows, with what the page sees of them: the restore's first progress (target:
// within a second), the export's last progress before its result (target: right before it) and the
// preview of the plain million (target: within two seconds).
#include <benchmark/benchmark.h>

#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "backup_fixture.hpp"
#include "kavrel/core/backup/document.hpp"
#include "kavrel/core/backup/operations.hpp"
#include "proc_status.hpp"
#include "store_1m.hpp"

namespace {

using namespace kavrel;

constexpr int kProxies = 100'000;

struct Filled {
    testkit::TempDir dir{"kavrel-bench-backup"};
    std::shared_ptr<core::AppCore> core =
        bench::open_core(dir, "from", std::make_shared<bench::OnePath>(dir / "b.pxbak"));
    Filled() {
        std::vector<store::ProxyInsert> items;
        for (int i = 0; i < kProxies; ++i) items.push_back(bench::make_entry(i, false));
        auto store = core->store.lock();
        (void)store->insert_batch(items).value();
    }
};

Filled& filled() {
    static Filled f;
    return f;
}

void BM_ExportEncrypted100k(benchmark::State& state) {
    Filled& f = filled();
    for (auto _ : state) {
        auto report = core::export_backup_task(*f.core, std::string("mật khẩu sao lưu"));
        if (!report || !*report || (*report)->proxies != kProxies) {
            state.SkipWithError(report ? "export cancelled" : report.error().c_str());
            return;
        }
    }
    state.counters["file_MB"] = static_cast<double>(std::filesystem::file_size(f.dir / "b.pxbak")) / 1e6;
}
BENCHMARK(BM_ExportEncrypted100k)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_RestoreEncrypted100k(benchmark::State& state) {
    Filled& f = filled();
    if (!core::export_backup_task(*f.core, std::string("mật khẩu sao lưu")))
        state.SkipWithError("export failed");
    int round = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto to = bench::open_core(f.dir, "to-" + std::to_string(round++), nullptr);
        *to->backup_file.lock() = f.dir / "b.pxbak";
        state.ResumeTiming();
        auto report = core::restore_from_backup(*to, std::string("mật khẩu sao lưu"), true, bench::keep_link);
        if (!report || report->added != kProxies) state.SkipWithError("restore failed");
    }
}
BENCHMARK(BM_RestoreEncrypted100k)->Unit(benchmark::kMillisecond)->Iterations(3);

// The preview of a plain file of a million proxies of every kind, written as export writes it (target: within
// two seconds, the file read and checked and its entries counted).
void BM_PreviewPlainMillion(benchmark::State& state) {
    testkit::TempDir dir("kavrel-bench-preview-1m");
    const auto file = dir / "million.json";
    {
        json::Writer entries;
        for (std::size_t i = 0; i < bench::kMillion; ++i) {
            store::ProxyInsert row = bench::make_link_entry(static_cast<int>(i));
            core::write_backup_entry(
                entries, core::BackupProxy{std::move(row.proxy), std::move(row.group), std::move(row.note),
                                           std::move(row.tags), std::move(row.ip_change_link)});
        }
        std::string run = std::move(entries).str();
        std::ofstream(file) << core::write_backup_document(std::span(&run, 1), "{}", "1.10.0", 1765000000);
    }
    auto core = bench::open_core(dir, "preview", std::make_shared<bench::OnePath>(file));
    for (auto _ : state) {
        auto preview = core::pick_backup_task(*core);
        if (!preview || !*preview || (*preview)->proxies != bench::kMillion) {
            state.SkipWithError("the preview did not count the million");
            return;
        }
    }
    state.counters["file_MB"] = static_cast<double>(std::filesystem::file_size(file)) / 1048576.0;
}
BENCHMARK(BM_PreviewPlainMillion)->Unit(benchmark::kMillisecond)->Iterations(3);

// A million proxies of every kind (make_link_entry), in a process of its own under kavrel's allocator
// setting: stored by the store's own batch import and read back by its own list, then exported and restored,
// plain and encrypted, each beside those two (targets: an export within twice the list, a restore within
// twice the import, measured in the same run) and with the process's peak above its size before it (target:
// at most twice the file's size).
struct Figure {
    std::string name;
    double value = 0;
};

// When the progress events of a backup came, at the usual pace.
class ProgressTimes : public core::EventSink {
  public:
    using Time = std::chrono::steady_clock::time_point;
    void check_progress(const core::CheckProgress&) override {}
    void check_done(const core::CheckDone&) override {}
    void delete_progress(const core::DeleteProgress&) override {}
    void status(const core::Status&) override {}
    void update_available(const core::UpdateInfo&) override {}
    void backup_progress(const core::BackupProgress&) override {
        const Time now = std::chrono::steady_clock::now();
        std::lock_guard lock(mu_);
        if (!first_) first_ = now;
        last_ = now;
    }
    // The first and the last since the one before; none when nothing was told.
    std::optional<std::pair<Time, Time>> take() {
        std::lock_guard lock(mu_);
        auto span = first_ ? std::optional(std::pair(*first_, last_)) : std::nullopt;
        first_.reset();
        return span;
    }

  private:
    std::mutex mu_;
    std::optional<Time> first_;
    Time last_;
};

double seconds_between(std::chrono::steady_clock::time_point from, std::chrono::steady_clock::time_point to) {
    return std::chrono::duration<double>(to - from).count();
}

// The resident size now, with what the allocator keeps but does not use given back; the peak starts again
// from it.
double settle() {
    malloc_trim(0);
    bench::reset_peak();
    return bench::status_mb("VmRSS");
}

// The highest resident size seen while it lives, read every 5 ms beside the kernel's own peak: a peak that
// is let go by an unmapping may not reach the kernel's figure.
class PeakWatch {
  public:
    PeakWatch()
        : thread_([this](std::stop_token stop) {
              while (!stop.stop_requested()) {
                  highest_ = std::max(highest_.load(), bench::status_mb("VmRSS"));
                  std::this_thread::sleep_for(std::chrono::milliseconds(5));
              }
          }) {}
    double highest() {
        thread_.request_stop();
        thread_.join();
        return std::max(highest_.load(), bench::status_mb("VmHWM"));
    }

  private:
    std::atomic<double> highest_ = 0;
    std::jthread thread_;
};

template <class F>
double seconds_of(const F& f) {
    const auto start = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// --million-once OUT: the figures, one "name value" line each, into OUT.
int million_once(const std::filesystem::path& out) {
    mallopt(M_MMAP_THRESHOLD, 256 * 1024);
    testkit::TempDir root("kavrel-bench-backup-1m");
    std::vector<Figure> figures;
    auto dialog = std::make_shared<bench::OnePath>(root / "b");
    auto told = std::make_shared<ProgressTimes>();
    auto from = bench::open_core(root, "from", dialog, told);
    {
        std::vector<store::ProxyInsert> items;
        items.reserve(bench::kMillion);
        for (std::size_t i = 0; i < bench::kMillion; ++i)
            items.push_back(bench::make_link_entry(static_cast<int>(i)));
        auto store = from->store.lock();
        figures.push_back({"import_s", seconds_of([&] {
                               if (store->insert_batch(items).value().ids.size() != bench::kMillion)
                                   std::_Exit(3);
                           })});
    }
    figures.push_back({"list_s", seconds_of([&] {
                           auto store = from->store.lock();
                           if (store->list(store::ProxyFilter{}).value().size() != bench::kMillion)
                               std::_Exit(4);
                       })});
    for (const std::string password : {"", "mật khẩu sao lưu"}) {
        const std::string kind = password.empty() ? "plain" : "encrypted";
        const auto file = root / ("b-" + kind);
        dialog->choose(file);
        double idle = settle();
        PeakWatch export_peak;
        figures.push_back({"export_" + kind + "_s", seconds_of([&] {
                               auto report = core::export_backup_task(*from, password);
                               if (!report || !*report || (*report)->proxies != bench::kMillion)
                                   std::_Exit(5);
                           })});
        const auto exported = std::chrono::steady_clock::now();
        figures.push_back({"export_" + kind + "_peak_MB", export_peak.highest() - idle});
        figures.push_back(
            {"file_" + kind + "_MB", static_cast<double>(std::filesystem::file_size(file)) / 1048576.0});
        auto export_told = told->take();
        if (!export_told) std::_Exit(7);
        figures.push_back(
            {"export_" + kind + "_last_progress_gap_s", seconds_between(export_told->second, exported)});

        auto to = bench::open_core(root, "to-" + kind, std::make_shared<bench::OnePath>(file), told);
        figures.push_back({"preview_" + kind + "_s", seconds_of([&] {
                               auto preview = core::pick_backup_task(*to);
                               if (!preview || !*preview) std::_Exit(8);
                               if (password.empty() && (*preview)->proxies != bench::kMillion) std::_Exit(8);
                           })});
        idle = settle();
        PeakWatch restore_peak;
        const auto restore_start = std::chrono::steady_clock::now();
        figures.push_back({"restore_" + kind + "_s", seconds_of([&] {
                               auto report = core::restore_from_backup(*to, password, true, bench::keep_link);
                               if (!report || report->added != bench::kMillion) std::_Exit(6);
                           })});
        figures.push_back({"restore_" + kind + "_peak_MB", restore_peak.highest() - idle});
        auto restore_told = told->take();
        if (!restore_told) std::_Exit(7);
        figures.push_back(
            {"restore_" + kind + "_first_progress_s", seconds_between(restore_start, restore_told->first)});
    }
    std::ofstream result(out);
    for (const auto& f : figures) result << f.name << ' ' << f.value << '\n';
    return result ? 0 : 1;
}

void BM_ExportRestoreMillion(benchmark::State& state) {
    testkit::TempDir dir("kavrel-bench-backup-1m-figures");
    const auto out = dir / "figures.txt";
    std::map<std::string, double> f;
    for (auto _ : state) {
        auto run = bench::run_tool(
            {std::filesystem::read_symlink("/proc/self/exe").string(), "--million-once", out.string()});
        if (!run) {
            state.SkipWithError("the million was not exported and restored whole");
            return;
        }
        std::ifstream in(out);
        std::string name;
        for (double value; in >> name >> value;) f[name] = value;
        state.SetIterationTime(f["export_plain_s"] + f["restore_plain_s"]);
    }
    for (const auto& [name, value] : f) state.counters[name] = value;
    // The figures against their targets: each export against the list, each restore against the import, each
    // peak against the file.
    for (const std::string k : {"plain", "encrypted"}) {
        state.counters["export_" + k + "_vs_own"] = f["export_" + k + "_s"] / f["list_s"];
        state.counters["restore_" + k + "_vs_own"] = f["restore_" + k + "_s"] / f["import_s"];
        for (const std::string op : {"export", "restore"})
            state.counters[op + "_" + k + "_peak_vs_file"] =
                f[op + "_" + k + "_peak_MB"] / f["file_" + k + "_MB"];
    }
    std::printf("A million proxies of every kind: the store's import %.2f s, its list %.2f s\n",
                f["import_s"], f["list_s"]);
    for (const char* kind : {"plain", "encrypted"}) {
        const std::string k = kind;
        const double file = f["file_" + k + "_MB"];
        std::printf("  %s file %.0f MB\n", kind, file);
        std::printf(
            "  export %s %.2f s (target <= %.2f s, twice the list); peak %.0f MB above idle (target <= %.0f "
            "MB)\n",
            kind, f["export_" + k + "_s"], 2 * f["list_s"], f["export_" + k + "_peak_MB"], 2 * file);
        std::printf(
            "  restore %s %.2f s (target <= %.2f s, twice the import); peak %.0f MB above idle (target <= "
            "%.0f MB)\n",
            kind, f["restore_" + k + "_s"], 2 * f["import_s"], f["restore_" + k + "_peak_MB"], 2 * file);
        std::printf(
            "  %s: restore's first progress after %.2f s (target <= 1 s); export's last progress %.3f s "
            "before its result (target ~0); preview %.2f s (target <= 2 s for the plain one)\n",
            kind, f["restore_" + k + "_first_progress_s"], f["export_" + k + "_last_progress_gap_s"],
            f["preview_" + k + "_s"]);
    }
}
BENCHMARK(BM_ExportRestoreMillion)->Unit(benchmark::kMillisecond)->Iterations(1)->UseManualTime();

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::string(argv[1]) == "--million-once") return million_once(argv[2]);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
