/*
 * Answers with the kAppLocked error while the lock flag is set, otherwise with success.
 */
#include "kavrel/core/lock/guard.hpp"
#include "kavrel/core/app_core.hpp"

namespace kavrel::core {

std::expected<void, std::string> ensure_unlocked(AppCore& core) {
    if (core.lock.locked.load()) return std::unexpected(std::string(kAppLocked));
    return {};
}

}  // namespace kavrel::core
