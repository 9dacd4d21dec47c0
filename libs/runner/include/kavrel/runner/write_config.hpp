#pragma once

#include <expected>
#include <filesystem>

#include "kavrel/json/writer.hpp"
#include "kavrel/runner/error.hpp"

namespace kavrel::runner {

inline constexpr std::string_view kNoParentFolder = "đường dẫn không có thư mục";

// Writes doc as indented JSON to path in one step (platform::write_file_atomic, mode 0600). On failure path
// keeps its old content and nothing is left beside it. Errors are always RunnerError::WriteConfig.
std::expected<void, RunnerError> write_config(const std::filesystem::path& path, const json::Doc& doc);

}  // namespace kavrel::runner
