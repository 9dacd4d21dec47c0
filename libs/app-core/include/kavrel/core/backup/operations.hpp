#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kavrel/core/backup/container.hpp"
#include "kavrel/core/progress.hpp"

// The backup commands' blocking bodies: export to a file chosen in the save dialog, pick a file with a
// preview of what it holds, and restore the picked file. Files are chosen only through the dialog port.
namespace kavrel::core {

class AppCore;

struct ExportReport {
    std::string file_name;
    std::uint64_t proxies = 0;
    bool encrypted = false;
    bool operator==(const ExportReport&) const = default;
};

struct BackupPreview {
    std::string file_name;
    std::uint64_t size = 0;
    bool encrypted = false;
    std::optional<std::uint64_t> proxies;
    std::optional<bool> has_settings;
    std::optional<std::uint64_t> created_at;
    bool operator==(const BackupPreview&) const = default;
};

struct RestoreError {
    std::uint64_t index = 0;  // 1-based position in the file's list
    std::string reason;
    bool operator==(const RestoreError&) const = default;
};

struct RestoreReport {
    std::uint64_t added = 0;
    std::uint64_t duplicates = 0;
    std::vector<RestoreError> errors;  // the first 200
    std::uint64_t error_count = 0;
    bool settings_restored = false;
    std::optional<std::string> settings_error;
    bool operator==(const RestoreReport&) const = default;
};

// Decides what a restored entry's IP-change link becomes: the link to store, or none (dropped silently).
using LinkCheck = std::function<std::optional<std::string>(const std::optional<std::string>& link)>;

// None when the dialog was cancelled. The password is wiped. A long export tells its progress
// ("backup-progress": the proxies written, of all stored).
std::expected<std::optional<ExportReport>, std::string> export_backup_task(
    AppCore& core, std::optional<std::string> password, const ProgressPace& pace = {});
std::expected<std::optional<BackupPreview>, std::string> pick_backup_task(AppCore& core);
// Adds the picked file's proxies in one transaction and, when asked, installs its settings. The password and
// the decrypted document are wiped. A long restore tells its progress ("backup-progress": the file's entries
// gone through, of all). link_check may be asked from another thread than the caller's.
std::expected<RestoreReport, std::string> restore_from_backup(AppCore& core,
                                                              std::optional<std::string> password,
                                                              bool restore_settings,
                                                              const LinkCheck& link_check,
                                                              const ProgressPace& pace = {});

// Whether the file dialogs speak Vietnamese: the language setting "vi", or "auto" on a Vietnamese desktop.
bool dialog_uses_vietnamese(AppCore& core);

// The last component of a path as text, bytes that are not UTF-8 replaced by U+FFFD; empty when none.
std::string file_name_text(const std::filesystem::path& path);

// "zevrin-kavrel-YYYY-MM-DD.pxbak" (or ".json") with the UTC date of a Unix time.
std::string default_backup_name(std::uint64_t unix_seconds, bool encrypted);

std::string to_json(const ExportReport& report);
std::string to_json(const BackupPreview& preview);
std::string to_json(const RestoreReport& report);

inline constexpr std::size_t kBackupPasswordMaxChars = 256;
inline constexpr std::string_view kPasswordTooLongText = "Mật khẩu sao lưu dài quá {} ký tự";
inline constexpr std::string_view kNotLocalPath = "Không dùng được đường dẫn này";
inline constexpr std::string_view kNothingPicked = "Chưa chọn tệp sao lưu";

}  // namespace kavrel::core
