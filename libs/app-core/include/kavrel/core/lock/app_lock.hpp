#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <variant>

#include "kavrel/core/clock.hpp"
#include "kavrel/core/settings.hpp"

// The app lock: the password test with its failure count and back-off, new password hashes and the state the
// lock screen shows. The record lives in lock.json (LockFile) and in AppCore's LockState.
namespace kavrel::core {

class AppCore;
struct LockState;

namespace unlock_outcome {
struct Ok {
    bool operator==(const Ok&) const = default;
};
// The password is wrong (or the stored hash cannot be used); wait_seconds is the block this failure started.
struct Wrong {
    std::uint32_t attempts_left = 0;
    std::uint64_t wait_seconds = 0;
    bool operator==(const Wrong&) const = default;
};
// A block is running; the password was not tested.
struct Blocked {
    std::uint64_t wait_seconds = 0;
    bool operator==(const Blocked&) const = default;
};
}  // namespace unlock_outcome
using UnlockOutcome = std::variant<unlock_outcome::Ok, unlock_outcome::Wrong, unlock_outcome::Blocked>;

// What the lock screen needs, language and theme included (get_settings is refused while locked).
struct LockStatus {
    bool enabled = false;
    bool locked = false;
    std::uint64_t wait_seconds = 0;
    std::string language;
    Theme theme = Theme::System;
    bool operator==(const LockStatus&) const = default;
};

// Tests a password against the record under the lock mutex, counting failures and starting blocks; saves the
// record when it changed (a failed save is ignored). No password set answers Ok for any text.
UnlockOutcome try_unlock(LockState& state, std::string_view password, std::uint64_t now);

// The PHC string of a new password: Argon2id v19, m=19456, t=2, p=1, fresh 16-byte salt, 32-byte output.
std::expected<std::string, std::string> hash_lock_password(std::string_view password);

// Whether the password matches a stored PHC string (argon2d, argon2i or argon2id; v16 or v19, 19 when
// absent; m, t and p default to 19456, 2 and 1). Unreadable strings and parameters beyond what a backup file
// may demand (m over 262,144 KiB or under 8 per lane, t over 16, p over 8) never match, so a crafted
// lock.json cannot hold the lock for minutes.
bool verify_lock_password(std::string_view phc, std::string_view password);

LockStatus lock_status_snapshot(AppCore& core);

inline constexpr std::string_view kSaltFailed = "Không tạo được muối";
inline constexpr std::string_view kHashFailed = "Không băm được mật khẩu";

}  // namespace kavrel::core
