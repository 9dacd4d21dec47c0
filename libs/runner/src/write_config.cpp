/*
 * Writes the document through json::write_file and wraps its error as RunnerError::WriteConfig, so
 * callers handle one error type.
 */
#include "kavrel/runner/write_config.hpp"

#include "kavrel/json/write_file.hpp"

namespace kavrel::runner {

std::expected<void, RunnerError> write_config(const std::filesystem::path& path, const json::Doc& doc) {
    if (auto w = json::write_file(path, doc); !w)
        return std::unexpected(RunnerError{RunnerError::WriteConfig{std::move(w.error())}});
    return {};
}

}  // namespace kavrel::runner
