#include "kavrel/runner/write_config.hpp"

#include "kavrel/platform/write_file.hpp"

namespace kavrel::runner {

namespace {

RunnerError write_error(platform::SysError e) {
    return RunnerError{RunnerError::WriteConfig{std::move(e)}};
}

}  // namespace

std::expected<void, RunnerError> write_config(const std::filesystem::path& path, const json::Doc& doc) {
    // A root or an empty path has no folder to hold the temporary file.
    if (path.empty() || path.relative_path().empty()) {
        return std::unexpected(write_error(platform::SysError{std::string(kNoParentFolder), std::nullopt}));
    }
    std::string text;
    try {
        text = json::dump_pretty(doc);
    } catch (const std::exception& e) {
        return std::unexpected(write_error(platform::SysError{e.what(), std::nullopt}));
    }
    if (auto w = platform::write_file_atomic(path, text); !w)
        return std::unexpected(write_error(platform::SysError::from_errno(w.error())));
    return {};
}

}  // namespace kavrel::runner
