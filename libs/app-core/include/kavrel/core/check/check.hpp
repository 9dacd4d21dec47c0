#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kavrel/check/report.hpp"
#include "kavrel/core/app_core.hpp"
#include "kavrel/core/check/records.hpp"
#include "kavrel/rt/runtime.hpp"
#include "kavrel/rt/semaphore.hpp"
#include "kavrel/runner/sing_box.hpp"

// The proxy checker's commands and its run: direct probes for HTTP and SOCKS5, every other kind in chunks
// through one temporary engine at a time, all under one limit of probes at once.
namespace kavrel::core {

// Starts a run over ids (each taken once, in order; unknown ids dropped) and returns before any row is read;
// the busy text while a run holds the slot. The run is spawned on runtime.
std::expected<void, std::string> check_proxies(const std::shared_ptr<AppCore>& core,
                                               const std::vector<std::int64_t>& ids, rt::Runtime& runtime);
// Cancels the running check, if any, without waiting for it.
void cancel_running_check(AppCore& core);
// Empties the slot (its token is dropped, not cancelled).
void clear_check_round(AppCore& core);

// Empties the slot when destroyed, however the run ends.
class CheckRunGuard {
  public:
    explicit CheckRunGuard(std::shared_ptr<AppCore> core) : core_(std::move(core)) {}
    CheckRunGuard(CheckRunGuard&&) noexcept = default;
    CheckRunGuard& operator=(CheckRunGuard&&) noexcept = default;
    ~CheckRunGuard() { release(); }
    void release() {
        if (core_) clear_check_round(*core_);
        core_.reset();
    }

  private:
    std::shared_ptr<AppCore> core_;
};

// The run over the ids of check_proxies: the rows counted, the first event, both branches side by side,
// each reading its rows on runtime's blocking pool as it goes (no more once cancelled), slot emptied,
// check-done.
rt::Task<void> run_check(std::vector<std::int64_t> ids, std::shared_ptr<AppCore> core,
                         rt::CancellationToken token, CheckRunGuard guard, rt::Runtime& runtime);

// One chunk of engine-kind proxies through one temporary engine.
rt::Task<void> check_through_core(std::vector<check_input::Loaded> chunk, std::shared_ptr<AppCore> core,
                                  std::shared_ptr<rt::Semaphore> permits, rt::CancellationToken token,
                                  std::shared_ptr<RunProgress> progress);

// One probe: raced against cancellation, the permit released, the result stored and reported.
rt::Task<void> check_task(std::int64_t id, std::string hash, std::vector<std::string> secrets,
                          rt::Task<ProbeReport> probe, rt::CancellationToken token,
                          rt::Semaphore::Permit permit, std::shared_ptr<AppCore> core,
                          std::shared_ptr<RunProgress> progress);

// The item of a report (nothing for a cancelled one), its error text masked with the proxy's secrets.
std::optional<CheckItem> check_error_text(std::int64_t id, const ProbeReport& report,
                                          const std::vector<std::string>& secrets);
// Stores the item unless the proxy changed meanwhile (hash), then counts and reports it.
void save_check_result(AppCore& core, RunProgress& progress, const CheckItem& item, const std::string& hash);

// The probe configuration from the shell's fixed values.
check::NetConfig net_config(const CoreConfig& config);

// Starts the chunk engine on config and waits until it runs: through the EngineOps port when the shell
// gave one, else sing-box from the installation folder. Its output is masked with the chunk's secrets.
rt::Task<std::expected<runner::SingBox, std::string>> start_check_engine(AppCore& core,
                                                                         std::filesystem::path config,
                                                                         std::filesystem::path work_dir,
                                                                         runner::Secrets secrets);

inline constexpr std::string_view kCheckBusy = "Đang có một lượt kiểm tra, hãy chờ xong hoặc huỷ";
inline constexpr std::string_view kNoCheckEngine = "Không chạy được lõi sing-box để kiểm tra: {}";
inline constexpr std::string_view kCheckNoFreePort = "Không lấy được cổng trống: {}";
inline constexpr std::string_view kNotEnoughPorts = "không lấy đủ cổng trống";

}  // namespace kavrel::core
