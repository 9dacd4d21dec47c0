#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "kavrel/core/settings.hpp"

// The settings commands: the installed record, and a save that brings the desktop in line with it.
namespace kavrel::core {

class AppCore;

// Checks, saves and installs the record (AppCore::update_settings, which re-arms the rotation when a rotation
// member changed), then applies tray language, hot keys and start at log-on through the desktop port.
// A failed start-at-log-on switch fails the command though the settings stay saved.
std::expected<Settings, std::string> save_settings(AppCore& core, Settings next);

// The desktop side of installed settings; the start-at-log-on failure text, if any. Does nothing when the
// shell gave no desktop port.
std::expected<void, std::string> apply_desktop_settings(AppCore& core, const Settings& settings);

// The record as the page receives it: every key, in declaration order.
std::string to_ui_json(const Settings& settings);

inline constexpr std::string_view kAutostartFailed =
    "Đã lưu cài đặt nhưng không đặt được tự mở cùng Linux: {}";

}  // namespace kavrel::core
