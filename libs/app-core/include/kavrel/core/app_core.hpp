#pragma once

#include <atomic>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "kavrel/core/config.hpp"
#include "kavrel/core/lock/lock_file.hpp"
#include "kavrel/core/paths.hpp"
#include "kavrel/core/ports.hpp"
#include "kavrel/core/settings.hpp"
#include "kavrel/core/state.hpp"
#include "kavrel/rt/semaphore.hpp"
#include "kavrel/store/proxy_store.hpp"

namespace kavrel::core {

struct LockState {
    std::filesystem::path path;
    Guarded<LockFile> record;
    std::atomic<bool> locked{false};
};

// The GUI program's one shared state, opened once at start and shared by every command and task.
class AppCore : public std::enable_shared_from_this<AppCore> {
  public:
    // Opens the data folder: creates it with "run", empties "run" of files, removes "update", opens the
    // proxy store, reads settings.json and lock.json, and settles a system proxy left by an earlier run.
    // Fails only when the folder cannot be made or the store cannot be opened.
    static std::expected<std::shared_ptr<AppCore>, std::string> open(const std::filesystem::path& data_dir,
                                                                     CorePlatform platform,
                                                                     CoreConfig config);

    // The store, locked for as long as the guard lives.
    struct StoreGuard {
        std::unique_lock<std::mutex> lock;
        store::ProxyStore& store;
        store::ProxyStore* operator->() { return &store; }
    };
    StoreGuard lock_store() { return StoreGuard{std::unique_lock(store.mutex), store.value}; }

    // A copy of the installed settings.
    Settings settings_snapshot();
    // Checks, merges, saves and installs a settings change; the stored record or one Vietnamese text.
    std::expected<Settings, std::string> update_settings(Settings next);

    const DataPaths paths;
    const CoreConfig config;
    const CorePlatform platform;
    Guarded<store::ProxyStore> store;
    Guarded<Settings> settings;
    Guarded<ConnectionState> conn;
    rt::Semaphore op_lock{1};
    Guarded<std::optional<rt::CancellationToken>> check_run;
    Guarded<TrafficState> traffic;
    Guarded<UpdateState> update;
    rt::Semaphore update_gate{1};
    LockState lock;
    Guarded<std::optional<std::filesystem::path>> backup_file;
    Guarded<RotationState> rotation;
    rt::Semaphore rotation_gate{1};
    // Held across one arming or disarming, so two racing ones cannot leave a timer that follows settings or
    // a connection read before the other.
    std::mutex rotation_arming;
    std::mutex system_proxy_lock;

    AppCore(DataPaths paths, CoreConfig config, CorePlatform platform, store::ProxyStore store,
            Settings settings, LockFile lock_record);
};

// Re-reads the settings and the connection and restarts the rotation timer when rotation applies (enabled,
// and a proxy in state connected, reconnecting or error); otherwise no next rotation time. With clear the
// rotation error goes too. Takes the settings, connection and rotation mutexes one after the other: call it
// with none held.
void arm_rotation_timer(AppCore& core, bool clear);
// Disarms the automatic rotation (no next time); with a text it becomes the rotation error. Publishes the
// status when either changed.
void stop_rotation(AppCore& core, std::optional<std::string> error = std::nullopt);

inline constexpr std::string_view kDataDirFailed = "Không tạo được thư mục dữ liệu: {}";
inline constexpr std::string_view kStoreFailed = "Không mở được kho proxy: {}";
inline constexpr std::string_view kRotateMinutesRange = "Số phút xoay phải từ 1 đến 1440";
inline constexpr std::string_view kGroupLabel = "Tên nhóm";

}  // namespace kavrel::core
