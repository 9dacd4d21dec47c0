#include "kavrel/core/backup/operations.hpp"
#include "kavrel/platform/sys_error.hpp"
#include "kavrel/platform/write_file.hpp"

namespace kavrel::core {

namespace {

constexpr std::string_view kWriteFailed = "Không ghi được tệp sao lưu: ";

}  // namespace

std::expected<void, BackupError> write_file_atomic(const std::filesystem::path& target,
                                                   std::string_view bytes) {
    // Private (0600) and created new: a backup may hold every credential in clear.
    if (auto written = platform::write_file_atomic(target, bytes, 0600); !written)
        return std::unexpected(backup_error::Io{std::string(kWriteFailed) +
                                                platform::SysError::from_errno(written.error()).text()});
    return {};
}

}  // namespace kavrel::core
