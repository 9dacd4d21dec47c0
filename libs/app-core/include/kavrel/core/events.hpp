#pragma once

#include <cstdint>
#include <optional>
#include <string>

// The payloads of the checker's and the list's events and their JSON texts as the page receives them:
// compact, keys in the fixed order, an absent value written as null.
namespace kavrel::core {

// The result of checking one proxy.
struct CheckItem {
    std::int64_t id = 0;
    bool alive = false;
    std::optional<std::uint32_t> latency_ms;
    std::optional<std::string> exit_ip;
    std::optional<std::string> country_code;
    std::optional<std::string> country;
    std::optional<std::string> city;
    std::optional<std::string> org;
    std::optional<bool> hosting;
    std::optional<std::string> error;
    bool operator==(const CheckItem&) const = default;
};

// "check-progress": proxies finished so far, in the run, and the result just finished if any.
struct CheckProgress {
    std::uint64_t done = 0;
    std::uint64_t total = 0;
    std::optional<CheckItem> item;
    bool operator==(const CheckProgress&) const = default;
};

// "check-done": the end of a run.
struct CheckDone {
    std::uint64_t total = 0;
    bool cancelled = false;
    bool operator==(const CheckDone&) const = default;
};

// "delete-progress": rows of a long delete gone through so far, of the rows chosen; then, once every row is
// gone through, the saving of the change (which takes seconds at a million rows).
struct DeleteProgress {
    std::uint64_t done = 0;
    std::uint64_t total = 0;
    bool saving = false;
    bool operator==(const DeleteProgress&) const = default;
};

// What a long export or restore is doing: its proxies (listed for an export, stored for a restore), the
// backup file (read and checked for a restore, laid out, sealed and written for an export), or, for a
// restore, the saving of its last rows once every entry has been read, or the wait for a store another
// program holds.
enum class BackupPhase { Proxies, File, Saving, Waiting };

// "backup-progress": how far the phase has come, of all it takes; for the file, its bytes gone through (each
// pass over them counted).
struct BackupProgress {
    BackupPhase phase = BackupPhase::Proxies;
    std::uint64_t done = 0;
    std::uint64_t total = 0;
    bool operator==(const BackupProgress&) const = default;
};

inline constexpr std::string_view kCheckProgressEvent = "check-progress";
inline constexpr std::string_view kDeleteProgressEvent = "delete-progress";
inline constexpr std::string_view kBackupProgressEvent = "backup-progress";
inline constexpr std::string_view kCheckDoneEvent = "check-done";
inline constexpr std::string_view kStatusEvent = "status";
inline constexpr std::string_view kUpdateAvailableEvent = "update-available";
inline constexpr std::string_view kUpdateProgressEvent = "update-progress";

std::string event_json(const CheckProgress& progress);
std::string event_json(const CheckDone& done);
std::string event_json(const DeleteProgress& progress);
std::string event_json(const BackupProgress& progress);

}  // namespace kavrel::core
