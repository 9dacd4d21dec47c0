#pragma once

#include <expected>
#include <filesystem>
#include <string>

namespace kavrel::platform {

// The whole content of a regular file, or the system's error number (ENOENT for a missing file, EISDIR for a
// folder in its place). Never throws.
std::expected<std::string, int> read_file(const std::filesystem::path& path);

}  // namespace kavrel::platform
