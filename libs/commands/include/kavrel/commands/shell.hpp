#pragma once

#include <atomic>
#include <string>
#include <vector>

#include "kavrel/sync/guarded.hpp"

// What the desktop shell owns and the commands read: filled by the shell, absent where there is no desktop
// (tests, kavrel-dev).
namespace kavrel::commands {

// The global hot keys as the last registration left them.
struct HotkeyStatus {
    bool enabled = false;
    std::vector<std::string> failed;  // key texts that could not be registered, such as "Alt+Shift+P"
    bool unavailable = false;         // the session offers no global hot keys at all (every key failed)
    bool operator==(const HotkeyStatus&) const = default;
};

struct ShellState {
    sync::Guarded<HotkeyStatus> hotkeys;
    // A tray shows kavrel's icon now (a StatusNotifierItem host or an XEmbed tray holding the status icon).
    std::atomic<bool> tray_shown = false;
};

}  // namespace kavrel::commands
