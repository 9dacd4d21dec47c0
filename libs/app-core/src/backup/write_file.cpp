#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "kavrel/core/backup/operations.hpp"
#include "kavrel/platform/random.hpp"
#include "kavrel/platform/sys_error.hpp"

namespace kavrel::core {

namespace {

constexpr std::string_view kWriteFailed = "Không ghi được tệp sao lưu: ";

backup_error::Io write_error(const std::string& reason) {
    return backup_error::Io{std::string(kWriteFailed) + reason};
}

}  // namespace

std::expected<void, BackupError> write_file_atomic(const std::filesystem::path& target,
                                                   std::string_view bytes) {
    std::filesystem::path dir = target.parent_path();
    if (dir.empty()) dir = ".";
    std::filesystem::path temp =
        dir / ("." + target.filename().string() + "." + platform::random_hex(6) + ".tmp");

    // Created new and private: a backup may hold every credential in clear.
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return std::unexpected(write_error(platform::SysError::from_errno(errno).text()));
    auto fail = [&](const std::string& reason) -> std::expected<void, BackupError> {
        if (fd >= 0) ::close(fd);
        ::unlink(temp.c_str());
        return std::unexpected(write_error(reason));
    };
    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return fail(platform::SysError::from_errno(errno).text());
        if (n == 0) return fail("failed to write whole buffer");
        done += static_cast<std::size_t>(n);
    }
    if (::fsync(fd) != 0) return fail(platform::SysError::from_errno(errno).text());
    int closed = ::close(fd);
    fd = -1;
    if (closed != 0) return fail(platform::SysError::from_errno(errno).text());
    if (::rename(temp.c_str(), target.c_str()) != 0)
        return fail(platform::SysError::from_errno(errno).text());
    return {};
}

}  // namespace kavrel::core
