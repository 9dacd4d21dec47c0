#pragma once

#include <expected>
#include <filesystem>
#include <string_view>

#include "kavrel/json/writer.hpp"
#include "kavrel/platform/sys_error.hpp"

namespace kavrel::json {

// How a failed write reads to the user: this, then the error's text.
inline constexpr std::string_view kWriteFileText = "lỗi ghi tệp cấu hình: {}";
inline constexpr std::string_view kNoParentFolder = "đường dẫn không có thư mục";

// Writes doc as indented JSON to path in one step (platform::write_file_atomic, mode 0600). On failure path
// keeps its old content and nothing is left beside it.
std::expected<void, platform::SysError> write_file(const std::filesystem::path& path, const Doc& doc);

// kWriteFileText with the error's text.
std::string write_error_text(const platform::SysError& error);

}  // namespace kavrel::json
