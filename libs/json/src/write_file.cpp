/*
 * Saves a JSON document as indented text, handing back a bad path, a failed dump or a failed write
 * as a SysError, and puts such an error into words.
 */
#include "kavrel/json/write_file.hpp"

#include <fmt/format.h>

#include "kavrel/platform/write_file.hpp"

namespace kavrel::json {

std::expected<void, platform::SysError> write_file(const std::filesystem::path& path, const Doc& doc) {
    // A root or an empty path has no folder to hold the temporary file.
    if (path.empty() || path.relative_path().empty())
        return std::unexpected(platform::SysError{std::string(kNoParentFolder), std::nullopt});
    std::string text;
    // A throw while dumping ends here, before the write begins, so an existing file stays as it
    // was.
    try {
        text = dump_pretty(doc);
    } catch (const std::exception& e) {
        return std::unexpected(platform::SysError{e.what(), std::nullopt});
    }
    if (auto w = platform::write_file_atomic(path, text); !w)
        return std::unexpected(platform::SysError::from_errno(w.error()));
    return {};
}

std::string write_error_text(const platform::SysError& error) {
    return fmt::format(fmt::runtime(kWriteFileText), error.text());
}

}  // namespace kavrel::json
