#include "kavrel/core/lock/app_lock.hpp"

#include <algorithm>
#include <chrono>
#include <limits>

#include "kavrel/core/app_core.hpp"

namespace kavrel::core {

namespace {

constexpr std::uint32_t kFreeAttempts = 5;
constexpr std::uint64_t kFirstBlock = 30;
constexpr std::uint64_t kLongestBlock = 900;

// The block a failure count starts: none for the first four, then 30 s doubling up to 900 s.
std::uint64_t block_for(std::uint32_t failures) {
    if (failures < kFreeAttempts) return 0;
    std::uint32_t shift = std::min<std::uint32_t>(failures - kFreeAttempts, 16);
    return std::min<std::uint64_t>(kFirstBlock << shift, kLongestBlock);
}

}  // namespace

UnlockOutcome try_unlock(LockState& state, std::string_view password, std::uint64_t now) {
    // Held through the Argon2 test and the write: password tests run one at a time.
    auto held = state.record.lock();
    LockFile& record = *held;
    if (!record.hash) return unlock_outcome::Ok{};
    if (now < record.blocked_until) return unlock_outcome::Blocked{record.blocked_until - now};

    if (verify_lock_password(*record.hash, password)) {
        if (record.failures != 0 || record.blocked_until != 0) {
            record.failures = 0;
            record.blocked_until = 0;
            (void)record.save(state.path);
        }
        return unlock_outcome::Ok{};
    }

    if (record.failures < std::numeric_limits<std::uint32_t>::max()) ++record.failures;
    std::uint64_t wait = block_for(record.failures);
    record.blocked_until = wait == 0 ? 0 : now + wait;
    // A failed save keeps the new counters in memory; the next save writes them.
    (void)record.save(state.path);
    std::uint32_t left = record.failures > kFreeAttempts ? 0 : kFreeAttempts - record.failures;
    return unlock_outcome::Wrong{left, wait};
}

LockStatus lock_status_snapshot(AppCore& core) {
    Settings settings = core.settings_snapshot();
    LockStatus status;
    status.language = settings.language;
    status.theme = settings.theme;
    status.enabled = core.lock.record.lock()->hash.has_value();
    status.locked = core.lock.locked.load();
    std::uint64_t now = unix_now();
    std::uint64_t blocked_until = core.lock.record.lock()->blocked_until;
    status.wait_seconds = now < blocked_until ? blocked_until - now : 0;
    return status;
}

}  // namespace kavrel::core
