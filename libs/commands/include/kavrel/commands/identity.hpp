#pragma once

#include <string_view>

// The program's compiled-in identity.
namespace kavrel::commands {

// The name users see: window and tray titles, the tooltip, the start-at-log-on entry.
inline constexpr char kProductName[] = "ZEVRIN Kavrel";
inline constexpr std::string_view kVersion = "1.10.0";

}  // namespace kavrel::commands
