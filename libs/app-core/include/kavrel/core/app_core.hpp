#pragma once

#include <atomic>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "kavrel/core/config.hpp"
#include "kavrel/core/engine_documents.hpp"
#include "kavrel/core/lock/lock_file.hpp"
#include "kavrel/core/paths.hpp"
#include "kavrel/core/ports.hpp"
#include "kavrel/core/settings.hpp"
#include "kavrel/core/state.hpp"
#include "kavrel/desktop_proxy/marker.hpp"
#include "kavrel/rt/semaphore.hpp"
#include "kavrel/store/proxy_store.hpp"
#include "kavrel/sync/guarded.hpp"
#include "kavrel/sync/mutex.hpp"

namespace kavrel::core {

// The app lock inside AppCore: where the record is saved, the record behind the lock mutex, and whether the
// app is locked now.
struct LockState {
    std::filesystem::path path;
    sync::Guarded<LockFile> record;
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

    // A copy of the installed settings.
    Settings settings_snapshot() KAVREL_EXCLUDES(settings);
    // Checks, merges, saves and installs a settings change; the stored record or one Vietnamese text.
    std::expected<Settings, std::string> update_settings(Settings next)
        KAVREL_EXCLUDES(rotation_arming, settings, conn, rotation);

    // Read-only after the opening: no lock.
    const DataPaths paths;
    const CoreConfig config;
    const CorePlatform platform;
    // The store's count of committed writes, read without its lock: the window keeps a list while it stays.
    const store::Revision store_revision;

    // Every mutable value is reached through its own lock (`core.conn.lock()->state`), held only for short
    // work that never waits. Where one lock is taken inside another, the outer one comes first in this order,
    // which clang's thread-safety analysis checks:
    //   rotation_arming, system_proxy_lock, settings, store, conn, rotation, check_run, traffic, update,
    //   backup_file, lock.record.
    // The three gates (op_lock, update_gate, rotation_gate) are asynchronous: op_lock is held across a whole
    // connect or disconnect, the other two are only tried.
    sync::Guarded<store::ProxyStore> store KAVREL_ACQUIRED_AFTER(settings);
    sync::Guarded<Settings> settings KAVREL_ACQUIRED_AFTER(system_proxy_lock);
    sync::Guarded<ConnectionState> conn KAVREL_ACQUIRED_AFTER(store);
    rt::Semaphore op_lock{1};
    sync::Guarded<std::optional<rt::CancellationToken>> check_run KAVREL_ACQUIRED_AFTER(rotation);
    sync::Guarded<TrafficState> traffic KAVREL_ACQUIRED_AFTER(check_run);
    sync::Guarded<UpdateState> update KAVREL_ACQUIRED_AFTER(traffic);
    rt::Semaphore update_gate{1};
    LockState lock;
    // Its own lock is never held with another.
    EngineDocuments engine_documents;
    sync::Guarded<std::optional<std::filesystem::path>> backup_file KAVREL_ACQUIRED_AFTER(update)
        KAVREL_ACQUIRED_BEFORE(lock.record);
    sync::Guarded<RotationState> rotation KAVREL_ACQUIRED_AFTER(conn);
    rt::Semaphore rotation_gate{1};
    // Held across one arming or disarming, so two racing ones cannot leave a timer that follows settings or
    // a connection read before the other.
    sync::Mutex rotation_arming;
    // Held while the system proxy and its marker file are installed or restored.
    sync::Mutex system_proxy_lock KAVREL_ACQUIRED_AFTER(rotation_arming);
    // This kavrel's own lock, named in the marker it writes; taken at its first move of the setting.
    std::optional<desktop_proxy::ProxyWriter> system_proxy_writer KAVREL_GUARDED_BY(system_proxy_lock);
    // The watch on the desktop's proxy while a system-proxy connection is up (follow_proxy_notice). Last: it
    // ends, waiting for its calls, before anything they use goes. Never held while it is replaced.
    sync::Guarded<std::unique_ptr<SettingWatch>> proxy_watch;

    AppCore(DataPaths paths, CoreConfig config, CorePlatform platform, store::ProxyStore store,
            Settings settings, LockFile lock_record);
};

// Re-reads the settings and the connection and restarts the rotation timer when rotation applies (enabled,
// and a proxy in state connected, reconnecting or error); otherwise no next rotation time. With clear the
// rotation error goes too. Publishes the status when either changed.
void arm_rotation_timer(AppCore& core, bool clear)
    KAVREL_EXCLUDES(core.rotation_arming, core.settings, core.conn, core.rotation);
// Disarms the automatic rotation (no next time); with a text it becomes the rotation error. Publishes the
// status when either changed.
void stop_rotation(AppCore& core, std::optional<std::string> error = std::nullopt)
    KAVREL_EXCLUDES(core.rotation_arming, core.conn, core.rotation);

inline constexpr std::string_view kDataDirFailed = "Không tạo được thư mục dữ liệu: {}";
inline constexpr std::string_view kStoreFailed = "Không mở được kho proxy: {}";
// kavrel's log. {}: the key file; the number of stored proxies; what was done about it.
inline constexpr std::string_view kSealKeyLostLine =
    "khoá niêm phong {} đã mất: phần bí mật của {} proxy đã lưu không mở được nữa, proxy có mật khẩu cần "
    "nhập "
    "lại; {}\n";
inline constexpr std::string_view kSealKeyMade = "đã tạo khoá mới";
// {}: why the key could not be made.
inline constexpr std::string_view kSealKeyNotMade = "không tạo được khoá mới: {}";
inline constexpr std::string_view kRotateMinutesRange = "Số phút xoay phải từ 1 đến 1440";
inline constexpr std::string_view kGroupLabel = "Tên nhóm";

}  // namespace kavrel::core
