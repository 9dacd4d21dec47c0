#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "kavrel/rt/runtime.hpp"
#include "kavrel/update_sign/message.hpp"

namespace kavrel::core {

class AppCore;

// The result of one update check, also the "update-available" event's payload. Field order is the written
// key order.
struct UpdateInfo {
    bool available = false;
    std::string current;
    std::optional<std::string> latest;
    std::optional<std::string> notes;
    std::optional<std::uint64_t> size;
    bool partial = false;
    std::optional<std::uint64_t> full_size;  // "fullSize"
    std::optional<std::string> error;
    std::uint64_t checked_at = 0;  // "checkedAt", Unix seconds
    bool operator==(const UpdateInfo&) const = default;

    std::string to_json() const;
};

namespace update {

inline constexpr std::size_t kFeedBodyLimit = 65536;

// Asks the feed, checks everything it says and decides between the partial package and the full installer.
// Never fails as a call: a failure is the info's error. Replaces (or clears) the pending update.
rt::Task<UpdateInfo> check_for_update(AppCore& core, rt::Runtime& runtime);

// True when every required file lies in the installation folder as a regular file of at most 300 MiB with
// exactly the expected SHA-256. Hashes are cached by path, size and modification time.
rt::Task<bool> hash_install_files(AppCore& core, rt::Runtime& runtime, update_sign::RequiredFiles files);

// The SHA-256 of a whole file as lower-case hex, or nothing when it cannot be read. Blocking.
std::optional<std::string> sha256_file(const std::filesystem::path& path);

}  // namespace update
}  // namespace kavrel::core
