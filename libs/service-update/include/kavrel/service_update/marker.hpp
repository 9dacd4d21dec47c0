#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace kavrel::service_update {

inline constexpr std::string_view kMarkerName = "chay-lai.json";
inline constexpr std::string_view kMarkerTempName = "chay-lai.json.tam";
inline constexpr std::string_view kCopyPrefix = "cai-dat-";

// The relaunch marker: who asked for the update, when, and for which version.
struct Marker {
    std::uint32_t session = 0;      // logind session id of the client (numeric); JSON key "phien"
    std::uint64_t accepted_at = 0;  // Unix seconds when the order was accepted; JSON key "luc"
    std::string version;            // version being installed; JSON key "ban"
    bool operator==(const Marker&) const = default;
};

// Compact JSON, keys in the order phien, luc, ban.
std::string marker_json(const Marker& marker);
// An object with exactly the three keys (or an array of the three values in order); nothing otherwise.
std::optional<Marker> parse_marker(std::string_view text);

// Writes the marker atomically through its temporary sibling.
std::expected<void, std::error_code> write_marker(const std::filesystem::path& folder, const Marker& marker);
// Reads and deletes the marker (and a leftover temporary file); the marker only when it is readable and
// fresh: a non-zero session, recorded at most 600 s before and at most 60 s after now.
std::optional<Marker> take_marker(const std::filesystem::path& folder, std::uint64_t now);
// Deletes the installer copies left in the folder; directories and links are left alone, errors are ignored.
void clean_copies(const std::filesystem::path& folder);

}  // namespace kavrel::service_update
