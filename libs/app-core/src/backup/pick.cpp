/*
 * Lets the user choose a backup file and previews it, restoring nothing yet. A chosen path ends up
 * in core.backup_file, which restore_from_backup reads later, only once the file has passed its
 * checks. Cancelling, or having no dialogs at all, is an empty success and leaves an earlier
 * choice in place.
 */
#include "kavrel/core/app_core.hpp"
#include "kavrel/core/backup/document.hpp"
#include "kavrel/core/backup/operations.hpp"
#include "kavrel/core/lock/guard.hpp"
#include "kavrel/core/secret.hpp"

namespace kavrel::core {

namespace {

FileDialog open_dialog(bool vietnamese) {
    FileDialog d;
    d.title = vietnamese ? "Chọn tệp sao lưu" : "Choose a backup file";
    d.filter_name = vietnamese ? "Tệp sao lưu" : "Backup file";
    d.extensions = {"pxbak", "json"};
    return d;
}

void remember(AppCore& core, std::optional<std::filesystem::path> path) {
    *core.backup_file.lock() = std::move(path);
}

}  // namespace

std::expected<std::optional<BackupPreview>, std::string> pick_backup_task(AppCore& core) {
    bool vietnamese = dialog_uses_vietnamese(core);
    DialogAnswer answer = core.platform.dialogs ? core.platform.dialogs->open_file(open_dialog(vietnamese))
                                                : dialog::Cancelled{};
    if (std::holds_alternative<dialog::Cancelled>(answer)) return std::optional<BackupPreview>{};
    if (std::holds_alternative<dialog::NotLocal>(answer)) return std::unexpected(std::string(kNotLocalPath));
    std::filesystem::path path = std::get<dialog::Chosen>(answer).path;
    // Looked at after the dialog, since the app may have been locked while it stood open.
    if (core.lock.locked.load()) return std::unexpected(std::string(kAppLocked));

    // Forgotten before the new file is read, so that a pick that fails leaves no earlier file for
    // a restore to take.
    remember(core, std::nullopt);
    const std::size_t limit = core.config.backup_max_bytes;
    auto bytes = read_backup_file(path, limit);
    if (!bytes) return std::unexpected(backup_error_text(bytes.error()));

    BackupPreview preview;
    preview.file_name = file_name_text(path);
    preview.size = bytes->size();
    if (is_backup_container(*bytes)) {
        // Only the header is judged here; the password is asked for by the restore.
        auto opened = open_backup(*bytes, std::nullopt, limit);
        // Without a password a container has to fail to open; one that opens is reported as
        // corrupt, and NeedPassword is the one error that lets the pick go on.
        if (opened) {
            wipe(*bytes);
            return std::unexpected(backup_error_text(backup_error::Corrupt{}));
        }
        if (!std::holds_alternative<backup_error::NeedPassword>(opened.error()))
            return std::unexpected(backup_error_text(opened.error()));
        preview.encrypted = true;
    } else {
        auto read = check_backup_json(*bytes);
        if (!read) return std::unexpected(backup_error_text(read.error()));
        preview.proxies = read->proxies.size();
        preview.has_settings = read->settings && read->settings->is_object();
        preview.created_at = read->created_at;
    }
    remember(core, path);
    return std::optional<BackupPreview>{std::move(preview)};
}

}  // namespace kavrel::core
