#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "kavrel/core/backup/container.hpp"
#include "kavrel/json/value.hpp"
#include "kavrel/json/writer.hpp"
#include "kavrel/model/keys.hpp"
#include "kavrel/model/proxy.hpp"

// The backup document: what export writes (credentials in clear, protected only by the container) and the
// checks a document passes when it is read back.
namespace kavrel::core {

inline constexpr std::string_view kBackupFormat = "zevrin-kavrel-backup";

struct BackupProxy {
    model::Proxy proxy;
    std::optional<std::string> group;
    std::optional<std::string> note;
    std::vector<std::string> tags;
    std::optional<std::string> ip_change_link;
    bool operator==(const BackupProxy&) const = default;
};

// The document as restore and preview read it. Each proxy entry is kept as its checked JSON text, a view into
// the bytes given to check_backup_json, and read one at a time: a 50 MiB document read whole into values
// would take several hundred megabytes.
struct BackupRead {
    std::optional<std::uint64_t> created_at;
    std::vector<std::string_view> proxies;
    std::optional<json::Value> settings;
};

// The document text: two-space indentation, no final line break. settings_json is the compact JSON object of
// the settings as export prepared it.
std::string write_backup_document(const std::vector<BackupProxy>& proxies, std::string_view settings_json,
                                  std::string_view app_version, std::uint64_t created_at);

// The same document from its proxies' entries written beforehand by write_backup_entry, in order: each run
// holds consecutive entries separated by commas (as one Writer writes them), empty runs none.
std::string write_backup_document(std::span<const std::string> entry_runs, std::string_view settings_json,
                                  std::string_view app_version, std::uint64_t created_at);
// The same appended to out, each run wiped and let go as soon as it is written; progress is told the size of
// out after each run.
void append_backup_document(std::string& out, std::span<std::string> entry_runs,
                            std::string_view settings_json, std::string_view app_version,
                            std::uint64_t created_at, const std::function<void(std::size_t)>& progress = {});
// One entry of the proxies list, compact.
void write_backup_entry(json::Writer& w, const BackupProxy& p);
// The bytes an entry written by write_backup_entry adds to the document, line breaks and indentation
// included: a document with entries is two bytes longer than the same document without any, plus the sizes
// of its entries.
std::size_t backup_entry_size(std::string_view entry);
// The size of a document of `count` entries whose backup_entry_size add up to entry_bytes, where the same
// document without entries takes `empty` bytes.
std::uint64_t backup_document_size(std::uint64_t empty, std::uint64_t count, std::uint64_t entry_bytes);

// Checks a plain document (a leading byte order mark and blank lines allowed) and reads it; NotBackup,
// Corrupt or Newer otherwise. Where a member is repeated, the last one counts. The entries are checked with
// the whole text and counted, none of them built. progress is told now and then how many bytes are checked.
std::expected<BackupRead, BackupError> check_backup_json(
    std::string_view bytes, const std::function<void(std::size_t checked)>& progress = {});

// Why an entry of the proxies list is not taken: it cannot be read, or its record holds a key in a form that
// import refuses (a backup must not bring in what an import could not).
struct EntryUnreadable {
    bool operator==(const EntryUnreadable&) const = default;
};
using EntryRefusal = std::variant<EntryUnreadable, model::KeyFault>;

// One entry of the proxies list (its JSON text), or why it is not taken.
std::expected<BackupProxy, EntryRefusal> read_backup_proxy(std::string_view entry);

// Compact JSON re-indented with two blanks per level; empty arrays and objects stay "[]" and "{}".
std::string indent_json(std::string_view compact);

}  // namespace kavrel::core
