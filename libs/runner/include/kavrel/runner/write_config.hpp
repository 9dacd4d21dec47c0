#pragma once

#include <expected>
#include <filesystem>

#include "kavrel/json/writer.hpp"
#include "kavrel/runner/error.hpp"

namespace kavrel::runner {

inline constexpr std::string_view kNoParentFolder = "đường dẫn không có thư mục";

// Writes doc as indented JSON to path in one step: a private (0600) temporary sibling ".config-{hex}.tmp" is
// created new, written whole, flushed to disk and renamed over path. On failure the temporary file is removed
// and path keeps its old content. Errors are always RunnerError::WriteConfig.
std::expected<void, RunnerError> write_config(const std::filesystem::path& path, const json::Doc& doc);

}  // namespace kavrel::runner
