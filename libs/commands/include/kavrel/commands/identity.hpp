#pragma once

#include <string_view>

// The program's compiled-in identity.
namespace kavrel::commands {

inline constexpr std::string_view kProductName = "ZEVRIN Kavrel";
inline constexpr std::string_view kVersion = "1.10.0";

}  // namespace kavrel::commands
