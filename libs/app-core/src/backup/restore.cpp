#include <fmt/format.h>

#include "kavrel/core/app_core.hpp"
#include "kavrel/core/backup/document.hpp"
#include "kavrel/core/backup/operations.hpp"
#include "kavrel/core/events.hpp"
#include "kavrel/core/list/form.hpp"
#include "kavrel/core/lock/guard.hpp"
#include "kavrel/core/secret.hpp"
#include "kavrel/model/identity.hpp"
#include "kavrel/text/chars.hpp"
#include "kavrel/text/trim.hpp"
#include "kavrel/text/utf8.hpp"
#include "teller.hpp"

namespace kavrel::core {

namespace {

constexpr std::size_t kListedErrors = 200;
// Entries made into rows ahead of the store, while it writes the block before.
constexpr std::size_t kRestoreBlock = 8192;
constexpr std::size_t kMaxTags = 32;
// A file this large takes a second or more to restore: its progress is shown from the start.
constexpr std::uint64_t kLongFile = 64 << 20;
constexpr std::string_view kEntryUnreadable = "Mục hỏng, không đọc được";
constexpr std::string_view kBadServer = "Máy chủ không hợp lệ";
constexpr std::string_view kBadPort = "Cổng phải từ 1 đến 65535";
constexpr std::string_view kNoSettings = "Tệp không có phần cài đặt";
constexpr std::string_view kSettingsDamaged = "Phần cài đặt trong tệp hỏng, giữ cài đặt hiện tại";
constexpr std::string_view kSettingsRefused = "Không khôi phục được cài đặt ({}), giữ cài đặt hiện tại";

bool valid_server(std::string_view server) {
    if (server.empty() || server.size() > 253) return false;
    for (std::size_t i = 0; i < server.size();) {
        char32_t c = text::next_char(server, i);
        if (text::is_white_space(c) || c == U'/' || c == U'@') return false;
    }
    return true;
}

std::string refusal_text(const EntryRefusal& refusal) {
    if (const auto* key = std::get_if<model::KeyFault>(&refusal)) return capitalize_first(key->text());
    return std::string(kEntryUnreadable);
}

// The store row of one entry, or the reason it is refused.
std::expected<store::ProxyInsert, std::string> clean_entry(std::string_view text,
                                                           const LinkCheck& link_check) {
    auto entry = read_backup_proxy(text);
    if (!entry) return std::unexpected(refusal_text(entry.error()));
    model::Proxy& proxy = entry->proxy;
    std::string server(text::trim(proxy.server));
    if (!valid_server(server)) return std::unexpected(std::string(kBadServer));
    proxy.server = std::move(server);
    if (proxy.port == 0) return std::unexpected(std::string(kBadPort));
    auto name = text::trim_to_chars(proxy.name, 128);
    proxy.name = name ? std::move(*name) : model::default_name(proxy);

    store::ProxyInsert row;
    for (const auto& tag : entry->tags) {
        if (row.tags.size() == kMaxTags) break;
        auto t = text::trim_to_chars(tag, 128);
        if (t && std::find(row.tags.begin(), row.tags.end(), *t) == row.tags.end()) row.tags.push_back(*t);
    }
    row.ip_change_link = link_check(entry->ip_change_link);
    row.group = text::trim_to_chars(entry->group, 128);
    row.note = text::trim_to_chars(entry->note, 2000);
    row.proxy = std::move(proxy);
    return row;
}

void restore_settings_from(AppCore& core, const std::optional<json::Value>& value, RestoreReport& report) {
    if (!value || !value->is_object()) {
        report.settings_error = std::string(kNoSettings);
        return;
    }
    auto read = Settings::from_json(*value);
    if (!read) {
        report.settings_error = std::string(kSettingsDamaged);
        return;
    }
    read->last_seen_version = core.settings_snapshot().last_seen_version;
    auto saved = core.update_settings(std::move(*read));
    if (!saved) {
        report.settings_error = fmt::format(fmt::runtime(kSettingsRefused), saved.error());
        return;
    }
    report.settings_restored = true;
}

}  // namespace

std::expected<RestoreReport, std::string> restore_from_backup(AppCore& core,
                                                              std::optional<std::string> password,
                                                              bool restore_settings,
                                                              const LinkCheck& link_check,
                                                              const ProgressPace& pace) {
    if (password && password->empty()) password.reset();
    struct WipePassword {
        std::optional<std::string>& p;
        ~WipePassword() {
            if (p) wipe(*p);
        }
    } wipe_password{password};
    if (core.lock.locked.load()) return std::unexpected(std::string(kAppLocked));
    if (password && text::char_count(*password) > kBackupPasswordMaxChars)
        return std::unexpected(fmt::format(fmt::runtime(kPasswordTooLongText), kBackupPasswordMaxChars));
    std::optional<std::filesystem::path> picked = *core.backup_file.lock();
    if (!picked) return std::unexpected(std::string(kNothingPicked));
    std::filesystem::path path = std::move(*picked);

    // The file is opened where it was read (a container decrypted in place) and stays in memory, wiped at
    // the end, while its entries are read and stored a block at a time: the file and one block are held,
    // never every row. The file phase counts each byte twice, read and then checked (a container's opening
    // between them): a million proxies take seconds before the first one is stored.
    const std::size_t limit = core.config.backup_max_bytes;
    BackupTeller teller(core.platform.events.get(), pace);
    auto plain = read_backup_file(path, limit, [&](std::uint64_t read, std::uint64_t size) {
        if (size == 0) return;
        if (read == 0 && size >= kLongFile)
            teller.now(BackupPhase::File, 0, 2 * size);
        else
            teller.at(BackupPhase::File, read, 2 * size);
    });
    if (!plain) return std::unexpected(backup_error_text(plain.error()));
    WipeOnExit wipe_plain(*plain);
    const std::uint64_t read = plain->size();
    teller.at(BackupPhase::File, read, 2 * read);
    if (auto opened = open_backup(*plain, password, limit); !opened)
        return std::unexpected(backup_error_text(opened.error()));
    auto document = check_backup_json(
        *plain, [&](std::size_t checked) { teller.at(BackupPhase::File, read + checked, 2 * read); });
    if (!document) return std::unexpected(backup_error_text(document.error()));
    teller.end(BackupPhase::File, 2 * read);

    RestoreReport report;
    const std::vector<std::string_view>& entries = document->proxies;
    std::size_t next = 0;
    // Called for one block at a time, in order; an empty block only once the entries are through.
    auto take = [&](std::vector<store::ProxyInsert>& block) {
        while (next < entries.size() && block.size() < kRestoreBlock) {
            auto row = clean_entry(entries[next], link_check);
            ++next;
            if (row) {
                block.push_back(std::move(*row));
                continue;
            }
            ++report.error_count;
            if (report.errors.size() < kListedErrors) report.errors.push_back({next, std::move(row.error())});
        }
        // Every entry read: what is left is writing the last rows and committing them, seconds at a million.
        if (next == entries.size())
            teller.into_last(BackupPhase::Saving);
        else
            teller.at(BackupPhase::Proxies, next, entries.size());
    };
    {
        auto store = core.store.lock();
        // Another program holding the store makes the writing wait seconds before it fails: said at once.
        store->connection().on_busy([&teller] { teller.waiting(); });
        struct Quiet {
            store::sqlite::Database& db;
            ~Quiet() { db.on_busy({}); }
        } quiet{store->connection()};
        auto inserted = store->insert_batch(take, entries.size());
        if (!inserted) return std::unexpected(store::to_text(inserted.error()));
        report.added = inserted->ids.size();
        report.duplicates = inserted->duplicates;
    }
    if (restore_settings) restore_settings_from(core, document->settings, report);
    core.backup_file.lock()->reset();
    return report;
}

}  // namespace kavrel::core
