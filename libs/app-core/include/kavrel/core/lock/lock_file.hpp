#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace kavrel::core {

// The app lock's record in lock.json.
struct LockFile {
    std::optional<std::string> hash;  // PHC string of the password hash; none: no lock
    std::uint32_t failures = 0;
    std::uint64_t blocked_until = 0;  // Unix seconds
    bool operator==(const LockFile&) const = default;

    // lock.json as read at start: anything missing, unreadable or invalid gives the empty record.
    static LockFile load(const std::filesystem::path& path);
    // Replaces lock.json atomically (a private temporary sibling, flushed, renamed); the Vietnamese failure
    // text otherwise.
    std::expected<void, std::string> save(const std::filesystem::path& path) const;
};

// The record from a whole text (an object with "hash", "failures", "blockedUntil", or an array of the three),
// or nothing when the text is not a valid record.
std::optional<LockFile> parse_lock_file(std::string_view text);

}  // namespace kavrel::core
