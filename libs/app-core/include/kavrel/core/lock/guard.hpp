#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace kavrel::core {

class AppCore;

// The guard of every command but the six the lock screen needs: "App đang khoá" while the app is locked.
std::expected<void, std::string> ensure_unlocked(AppCore& core);

inline constexpr std::string_view kAppLocked = "App đang khoá";

}  // namespace kavrel::core
