#pragma once

#include <cstddef>
#include <string>
#include <vector>

// The pick list of running programs for application rules.
namespace kavrel::core {

inline constexpr std::size_t kMaxPickedApps = 1000;

// The process names as application values: those an application rule accepts as a program name (not as a
// package), in byte order, each once, at most 1000.
std::vector<std::string> running_app_values(const std::vector<std::string>& names);

}  // namespace kavrel::core
