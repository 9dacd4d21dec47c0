#pragma once

#include <cstdint>
#include <expected>
#include <string>

#include "kavrel/core/lock/app_lock.hpp"

// The bodies of the lock commands. unlock, set_lock_password and remove_lock run on the blocking pool (the
// Argon2 work); each wipes the password texts it was given.
namespace kavrel::core {

struct UnlockResult {
    bool ok = false;
    std::uint64_t wait_seconds = 0;
    std::uint32_t attempts_left = 0;
    bool operator==(const UnlockResult&) const = default;
};

UnlockResult unlock_task(AppCore& core, std::string password);
std::expected<LockStatus, std::string> lock_now(AppCore& core);
std::expected<LockStatus, std::string> set_lock_password_task(AppCore& core, std::string current,
                                                              std::string password);
std::expected<LockStatus, std::string> remove_lock_task(AppCore& core, std::string current);

// Keys in the order the page expects.
std::string to_json(const LockStatus& status);
std::string to_json(const UnlockResult& result);

inline constexpr std::string_view kNoLockPassword = "Chưa đặt mật khẩu khoá app";
inline constexpr std::string_view kPasswordTooShort = "Mật khẩu cần ít nhất 4 ký tự";
inline constexpr std::string_view kPasswordTooLong = "Mật khẩu dài quá 256 ký tự";
inline constexpr std::string_view kCurrentWrong = "Mật khẩu hiện tại không đúng";
inline constexpr std::string_view kTooManyAttempts = "Sai mật khẩu quá nhiều lần, thử lại sau {} giây";

}  // namespace kavrel::core
