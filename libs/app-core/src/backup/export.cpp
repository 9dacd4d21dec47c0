#include <fmt/format.h>

#include <atomic>
#include <chrono>
#include <span>
#include <string>
#include <vector>

#include "kavrel/core/app_core.hpp"
#include "kavrel/core/backup/document.hpp"
#include "kavrel/core/backup/operations.hpp"
#include "kavrel/core/clock.hpp"
#include "kavrel/core/events.hpp"
#include "kavrel/core/lock/guard.hpp"
#include "kavrel/core/secret.hpp"
#include "kavrel/platform/sys_error.hpp"
#include "kavrel/platform/write_file.hpp"
#include "kavrel/text/chars.hpp"
#include "teller.hpp"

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

// The stored proxies' entries as export writes them, in store order, compact, in runs of consecutive entries
// separated by commas. Reading stops as soon as the entries alone pass the file limit. The runs are wiped
// when let go.
struct Entries {
    std::vector<std::string> runs;
    std::uint64_t count = 0;
    std::uint64_t bytes = 0;  // their size in the document (backup_entry_size)
    bool too_large = false;

    Entries() = default;
    Entries(Entries&&) = default;
    Entries& operator=(Entries&&) = default;
    ~Entries() {
        for (auto& run : runs) wipe(run);
    }
};

std::expected<Entries, store::StoreError> list_entries(AppCore& core, std::uint64_t limit,
                                                       BackupTeller& teller) {
    struct Part {
        std::string text;
        std::uint64_t count = 0;

        Part() = default;
        Part(Part&&) = default;
        Part& operator=(Part&&) = default;
        ~Part() { wipe(text); }
    };
    std::uint64_t total = 0;
    std::atomic<std::uint64_t> done = 0;
    std::atomic<std::uint64_t> bytes = 0;
    std::atomic<bool> too_large = false;
    auto write = [&](Part& part, store::StoredProxy&& row) {
        if (!part.text.empty()) part.text += ',';
        const std::size_t from = part.text.size();
        json::Writer w(std::move(part.text));
        write_backup_entry(w, BackupProxy{std::move(row.proxy), std::move(row.group), std::move(row.note),
                                          std::move(row.tags), std::move(row.ip_change_link)});
        part.text = std::move(w).str();
        ++part.count;
        if ((bytes += backup_entry_size(std::string_view(part.text).substr(from))) > limit) too_large = true;
        teller.at(BackupPhase::Proxies, ++done, total);
    };
    std::expected<std::vector<Part>, store::StoreError> parts;
    {
        auto store = core.store.lock();
        auto counted = store->count();
        if (!counted) return std::unexpected(std::move(counted.error()));
        total = *counted;
        parts = store->list_folded<Part>(
            store::ProxyFilter{}, write, [&store]() KAVREL_NO_THREAD_SAFETY_ANALYSIS { store.unlock(); },
            &too_large);
    }
    if (!parts) return std::unexpected(std::move(parts.error()));
    Entries out;
    out.bytes = bytes;
    out.too_large = too_large;
    out.runs.reserve(parts->size());
    for (auto& part : *parts) {
        out.count += part.count;
        out.runs.push_back(std::move(part.text));
    }
    return out;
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
    AppCore& core, std::optional<std::string> password, const ProgressPace& pace) {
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

    // The rows are read once, each entry written compact as it comes; the file is then laid out from them
    // in one buffer of its exact size, sealed where it lies, and each run let go as soon as it is in: at
    // most the compact entries and the file are held at once.
    const std::uint64_t limit = core.config.backup_max_bytes;
    const std::size_t overhead = encrypted ? kBackupHeaderSize + kBackupTagSize : 0;
    auto settings = settings_for_backup(core);
    if (!settings) return std::unexpected(settings.error());
    const std::uint64_t created_at = unix_now();
    std::size_t empty = 0;
    try {
        empty =
            write_backup_document(std::span<const std::string>{}, *settings, core.config.version, created_at)
                .size();
    } catch (const std::exception&) {
        return std::unexpected(std::string(kDocumentFailed));
    }
    BackupTeller teller(core.platform.events.get(), pace);
    auto entries = list_entries(core, limit, teller);
    if (!entries) return std::unexpected(store::to_text(entries.error()));
    const std::uint64_t size = backup_document_size(empty, entries->count, entries->bytes) + overhead;
    if (entries->too_large || size > limit)
        return std::unexpected(backup_error_text(backup_error::TooLarge{limit}));
    teller.end(BackupPhase::Proxies, entries->count);

    // The file phase counts each byte of the file once laid out, once sealed (an encrypted one) and once
    // written to the disk: together they take seconds for a million proxies.
    const std::uint64_t passes = encrypted ? 3 : 2;
    const std::uint64_t file_total = passes * size;
    std::string file;
    WipeOnExit wipe_file(file);
    try {
        file.reserve(size);
        file.append(encrypted ? kBackupHeaderSize : 0, '\0');
        append_backup_document(file, entries->runs, *settings, core.config.version, created_at,
                               [&](std::size_t laid) { teller.at(BackupPhase::File, laid, file_total); });
    } catch (const std::exception&) {
        return std::unexpected(std::string(kDocumentFailed));
    }
    const std::uint64_t count = entries->count;
    entries = Entries{};
    if (encrypted) {
        if (auto sealed = seal_backup_in_place(file, secret); !sealed)
            return std::unexpected(backup_error_text(sealed.error()));
        teller.at(BackupPhase::File, 2 * size, file_total);
    }
    // Private (0600) and created new: a backup may hold every credential in clear.
    auto written = platform::write_file_atomic(target, file, 0600, [&](std::size_t on_disk) {
        teller.at(BackupPhase::File, (passes - 1) * size + on_disk, file_total);
    });
    if (!written)
        return std::unexpected(std::string(kWriteFailed) +
                               platform::SysError::from_errno(written.error()).text());
    // Wiped and let go before the end is told: hundreds of MiB take a moment, and the result follows the end
    // at once.
    wipe(file);
    file.shrink_to_fit();
    teller.end(BackupPhase::File, file_total);
    return std::optional<ExportReport>{ExportReport{file_name_text(target), count, encrypted}};
}

}  // namespace kavrel::core
