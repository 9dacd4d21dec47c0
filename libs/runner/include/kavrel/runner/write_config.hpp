#pragma once

#include <expected>
#include <filesystem>

#include "kavrel/json/writer.hpp"
#include "kavrel/runner/error.hpp"

namespace kavrel::runner {

// Writes doc as indented JSON to path in one step (json::write_file). On failure path keeps its old content
// and nothing is left beside it. Errors are always RunnerError::WriteConfig.
std::expected<void, RunnerError> write_config(const std::filesystem::path& path, const json::Doc& doc);

}  // namespace kavrel::runner
