#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>

#include "kavrel/desktop_proxy/system_proxy_ops.hpp"

// Watches on the desktops' own proxy settings, for SystemProxyOps::follow_changes.
namespace kavrel::desktop_proxy {

// A settings panel writes key after key: a burst of changes settles this long before one call.
inline constexpr std::chrono::milliseconds kSettingQuietTime{150};

// GNOME's org.gnome.system.proxy and its children, through GSettings' change signals; none without the
// schema.
std::unique_ptr<SettingWatch> watch_gnome_proxy(std::function<void()> changed);

// KDE's kioslaverc, through a watch on its folder: KConfig writes a new file and renames it over the old
// one. None when the folder cannot be watched.
std::unique_ptr<SettingWatch> watch_kioslaverc(const std::filesystem::path& kioslaverc,
                                               std::function<void()> changed);

}  // namespace kavrel::desktop_proxy
