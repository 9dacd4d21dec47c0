#include "kavrel/core/app_core.hpp"

#include <fmt/format.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstring>

#include "kavrel/core/connect/connect.hpp"
#include "kavrel/core/connect/status.hpp"
#include "kavrel/core/connect/system_proxy.hpp"
#include "kavrel/core/list/form.hpp"
#include "kavrel/core/text_clean.hpp"
#include "kavrel/platform/secret_sealer.hpp"
#include "kavrel/platform/write_file.hpp"
#include "kavrel/update_sign/version.hpp"

namespace kavrel::core {

namespace {

// Deletes the files directly inside the folder. An entry is removed by its own name, so a link is removed
// and never what it points to; folders (and links to folders) stay.
void empty_of_files(const std::filesystem::path& dir) {
    std::error_code ec;
    std::filesystem::directory_iterator it(dir, ec);
    if (ec) return;
    for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        std::error_code e;
        auto target = std::filesystem::status(it->path(), e);
        if (e || !std::filesystem::exists(target) || std::filesystem::is_directory(target)) continue;
        std::filesystem::remove(it->path(), e);
    }
}

std::expected<void, std::string> make_data_dirs(const DataPaths& paths) {
    std::error_code ec;
    bool fresh = !std::filesystem::exists(paths.data_dir, ec);
    std::filesystem::create_directories(paths.run_dir, ec);
    if (ec) return std::unexpected(fmt::format(fmt::runtime(kDataDirFailed), ec.message()));
    // The data folder holds the user's proxies and settings: owner only.
    if (fresh) ::chmod(paths.data_dir.c_str(), 0700);
    ::chmod(paths.run_dir.c_str(), 0700);
    return {};
}

// The language rule: "auto", or two or three lower-case letters, optionally "_" and two upper-case ones.
bool is_language(std::string_view s) {
    if (s == "auto") return true;
    auto cut = s.find('_');
    std::string_view code = s.substr(0, cut);
    if (code.size() < 2 || code.size() > 3) return false;
    if (!std::all_of(code.begin(), code.end(), [](char c) { return c >= 'a' && c <= 'z'; })) return false;
    if (cut == std::string_view::npos) return true;
    std::string_view region = s.substr(cut + 1);
    return region.size() == 2 &&
           std::all_of(region.begin(), region.end(), [](char c) { return c >= 'A' && c <= 'Z'; });
}

bool same_rotation(const Settings& a, const Settings& b) {
    return a.rotate_minutes == b.rotate_minutes && a.rotate_enabled == b.rotate_enabled &&
           a.rotate_order == b.rotate_order && a.rotate_skip_dead == b.rotate_skip_dead &&
           a.rotate_use_ip_link == b.rotate_use_ip_link && a.rotate_group == b.rotate_group;
}

// A seal key gone while the store holds rows sealed with it: said, and a new key made so that what is sealed
// from now on opens again. The old rows' secrets are lost with it; a proxy with nothing secret still
// connects.
void renew_lost_seal_key(const std::filesystem::path& key_file, store::ProxyStore& store) {
    std::error_code ec;
    if (key_file.empty() ||
        std::filesystem::symlink_status(key_file, ec).type() != std::filesystem::file_type::not_found)
        return;
    auto rows = store.count();
    if (!rows || *rows == 0) return;
    auto made = platform::load_or_create_key(key_file, true);
    fmt::print(stderr, fmt::runtime(kSealKeyLostLine), key_file.string(), *rows,
               made ? std::string(kSealKeyMade) : fmt::format(fmt::runtime(kSealKeyNotMade), made.error()));
}

}  // namespace

AppCore::AppCore(DataPaths paths, CoreConfig config, CorePlatform platform, store::ProxyStore store,
                 Settings settings, LockFile lock_record)
    : paths(std::move(paths)),
      config(std::move(config)),
      platform(std::move(platform)),
      store_revision(store.revision()),
      store(std::move(store)),
      settings(std::move(settings)),
      engine_documents(this->paths.run_dir) {
    lock.path = this->paths.lock_file;
    lock.locked = lock_record.hash.has_value();
    *lock.record.lock() = std::move(lock_record);
}

std::expected<std::shared_ptr<AppCore>, std::string> AppCore::open(const std::filesystem::path& data_dir,
                                                                   CorePlatform platform, CoreConfig config) {
    DataPaths paths = DataPaths::in(data_dir);
    if (auto r = make_data_dirs(paths); !r) return std::unexpected(r.error());
    empty_of_files(paths.run_dir);
    {
        std::error_code ec;
        std::filesystem::remove_all(paths.update_dir, ec);
    }

    auto store = store::ProxyStore::open(paths.db_file,
                                         std::make_unique<platform::SodiumSealer>(config.seal_key_file));
    if (!store)
        return std::unexpected(fmt::format(fmt::runtime(kStoreFailed), store::to_text(store.error())));
    renew_lost_seal_key(config.seal_key_file, *store);

    // What a kill in the middle of a write left of the data folder's records (the atomic writer's temporary
    // files); the system proxy's go with its settling below.
    for (const auto& file : {paths.settings_file, paths.lock_file, paths.reconnect_file})
        platform::remove_temporaries(file);
    Settings settings = Settings::load(paths.settings_file);
    if (config.tun_only) settings.mode = ConnMode::Tun;
    LockFile lock_record = LockFile::load(paths.lock_file);

    auto core = std::make_shared<AppCore>(std::move(paths), std::move(config), std::move(platform),
                                          std::move(*store), std::move(settings), std::move(lock_record));

    settle_system_proxy(*core);
    return core;
}

Settings AppCore::settings_snapshot() {
    return settings.lock()->clone();
}

std::expected<Settings, std::string> AppCore::update_settings(Settings next) {
    if (next.rotate_minutes < 1 || next.rotate_minutes > 1440)
        return std::unexpected(std::string(kRotateMinutesRange));
    auto group = clean_optional_text(next.rotate_group, kGroupMax, kGroupLabel, false);
    if (!group) return std::unexpected(group.error());
    next.rotate_group = std::move(*group);

    bool rotation_changed;
    bool mode_changed;
    {
        auto installed = settings.lock();
        next.last_proxy_id = installed->last_proxy_id;
        next.routing = installed->routing;
        if (!next.last_seen_version || !update_sign::is_version(*next.last_seen_version))
            next.last_seen_version = installed->last_seen_version;
        if (!is_language(next.language)) next.language = installed->language;
        if (config.tun_only) next.mode = ConnMode::Tun;
        // Decided against the record being replaced, so two saves racing each other cannot leave the
        // timer following settings that are no longer installed.
        rotation_changed = !same_rotation(next, *installed);
        mode_changed = next.mode != installed->mode;
        if (auto saved = next.save(paths.settings_file); !saved) return std::unexpected(saved.error());
        *installed = next;
    }
    if (rotation_changed) arm_rotation_timer(*this, true);
    if (mode_changed) forget_failure_of_other_mode(*this, next.mode);
    return next;
}

}  // namespace kavrel::core
