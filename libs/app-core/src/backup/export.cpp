#include <fmt/format.h>

#include <atomic>
#include <chrono>

#include "kavrel/core/app_core.hpp"
#include "kavrel/core/backup/document.hpp"
#include "kavrel/core/backup/operations.hpp"
#include "kavrel/core/clock.hpp"
#include "kavrel/core/lock/guard.hpp"
#include "kavrel/core/secret.hpp"
#include "kavrel/platform/sys_error.hpp"
#include "kavrel/platform/write_file.hpp"
#include "kavrel/text/chars.hpp"

namespace kavrel::core {

namespace {

constexpr std::string_view kSettingsUnreadable = "Không đọc được cài đặt";
constexpr std::string_view kDocumentFailed = "Không tạo được tệp sao lưu";
constexpr std::string_view kWriteFailed = "Không ghi được tệp sao lưu: ";

FileDialog save_dialog(bool vietnamese, bool encrypted, std::string default_name) {
    FileDialog d;
    d.title = vietnamese ? "Lưu tệp sao lưu" : "Save backup file";
    if (encrypted) {
        d.filter_name = vietnamese ? "Sao lưu có mật khẩu" : "Encrypted backup";
        d.extensions = {"pxbak"};
    } else {
        d.filter_name = vietnamese ? "Sao lưu (JSON)" : "Backup (JSON)";
        d.extensions = {"json"};
    }
    d.default_name = std::move(default_name);
    return d;
}

// The settings object of the document: the installed record without lastProxyId and lastSeenVersion.
std::expected<std::string, std::string> settings_for_backup(AppCore& core) {
    try {
        json::Doc doc = core.settings_snapshot().to_json();
        doc.erase("lastProxyId");
        doc.erase("lastSeenVersion");
        return json::dump(doc);
    } catch (const std::exception&) {
        return std::unexpected(std::string(kSettingsUnreadable));
    }
}

}  // namespace

std::string default_backup_name(std::uint64_t unix_seconds, bool encrypted) {
    std::chrono::sys_days day{std::chrono::days(unix_seconds / 86400)};
    std::chrono::year_month_day date{day};
    return fmt::format("zevrin-kavrel-{:04}-{:02}-{:02}.{}", static_cast<int>(date.year()),
                       static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                       encrypted ? "pxbak" : "json");
}

std::expected<std::optional<ExportReport>, std::string> export_backup_task(
    AppCore& core, std::optional<std::string> password) {
    std::string secret = password.value_or("");
    if (password) wipe(*password);
    WipeOnExit wipe_secret(secret);
    bool encrypted = !secret.empty();

    bool vietnamese = dialog_uses_vietnamese(core);
    FileDialog dialog = save_dialog(vietnamese, encrypted, default_backup_name(unix_now(), encrypted));
    DialogAnswer answer =
        core.platform.dialogs ? core.platform.dialogs->save_file(dialog) : dialog::Cancelled{};
    if (std::holds_alternative<dialog::Cancelled>(answer)) return std::optional<ExportReport>{};
    if (std::holds_alternative<dialog::NotLocal>(answer)) return std::unexpected(std::string(kNotLocalPath));
    std::filesystem::path target = std::get<dialog::Chosen>(answer).path;

    // The app may have been locked while the dialog was open.
    if (core.lock.locked.load()) return std::unexpected(std::string(kAppLocked));
    if (text::char_count(secret) > kBackupPasswordMaxChars)
        return std::unexpected(fmt::format(fmt::runtime(kPasswordTooLongText), kBackupPasswordMaxChars));

    // The entries are written as the rows are decoded, and the export stops as soon as they alone make a
    // file over the read limit: a backup that could never be restored is refused before it is built, and
    // a store of any size costs at most that much memory.
    struct Part {
        json::Writer entries;
        std::uint64_t count = 0;
    };
    std::atomic<std::size_t> entry_bytes = 0;
    std::atomic<bool> too_large = false;
    auto write = [&](Part& part, store::StoredProxy&& row) {
        std::size_t from = part.entries.str().size();
        write_backup_entry(part.entries,
                           BackupProxy{std::move(row.proxy), std::move(row.group), std::move(row.note),
                                       std::move(row.tags), std::move(row.ip_change_link)});
        std::string_view entry = std::string_view(part.entries.str()).substr(from);
        if (from > 0) entry.remove_prefix(1);  // the comma before it
        ++part.count;
        if ((entry_bytes += backup_entry_size(entry)) > kBackupMaxBytes) too_large = true;
    };
    std::expected<std::vector<Part>, store::StoreError> parts;
    {
        auto store = core.store.lock();
        parts = store->list_folded<Part>(
            store::ProxyFilter{}, write, [&store]() KAVREL_NO_THREAD_SAFETY_ANALYSIS { store.unlock(); },
            &too_large);
    }
    std::vector<std::string> runs;
    std::uint64_t count = 0;
    if (parts) {
        runs.reserve(parts->size());
        for (auto& part : *parts) {
            count += part.count;
            runs.push_back(std::move(part.entries).str());
        }
    }
    struct WipeRuns {
        std::vector<std::string>& runs;
        ~WipeRuns() {
            for (auto& run : runs) wipe(run);
        }
    } wipe_runs{runs};
    if (too_large) return std::unexpected(backup_error_text(backup_error::TooLarge{}));
    if (!parts) return std::unexpected(store::to_text(parts.error()));

    std::string document;
    WipeOnExit wipe_document(document);
    auto settings = settings_for_backup(core);
    if (!settings) return std::unexpected(settings.error());
    try {
        document = write_backup_document(runs, *settings, core.config.version, unix_now());
    } catch (const std::exception&) {
        return std::unexpected(std::string(kDocumentFailed));
    }
    // From here the entries live only in the document: wiped and let go now, so that the guard has nothing
    // left to wipe again and the sealed copy is not made beside them.
    for (auto& run : runs) wipe(run);
    runs.clear();

    // A file over the read limit could never be restored: refuse it instead of writing it.
    std::size_t file_size = document.size() + (encrypted ? kBackupHeaderSize + kBackupTagSize : 0);
    if (file_size > kBackupMaxBytes) return std::unexpected(backup_error_text(backup_error::TooLarge{}));

    std::string file;
    WipeOnExit wipe_file(file);
    if (encrypted) {
        auto sealed = seal_backup(document, secret);
        if (!sealed) return std::unexpected(backup_error_text(sealed.error()));
        file = std::move(*sealed);
    }
    // Private (0600) and created new: a backup may hold every credential in clear.
    if (auto written =
            platform::write_file_atomic(target, encrypted ? std::string_view(file) : document, 0600);
        !written)
        return std::unexpected(std::string(kWriteFailed) +
                               platform::SysError::from_errno(written.error()).text());
    return std::optional<ExportReport>{ExportReport{file_name_text(target), count, encrypted}};
}

}  // namespace kavrel::core
