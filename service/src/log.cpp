/*
 * Writes timestamped lines through one guarded FILE pointer: init swaps in a newly created file,
 * line uses it under the same lock or falls back to standard error while it is null, and the
 * destructor closes it.
 */
#include "log.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include <fmt/format.h>

#include "kavrel/platform/sys_error.hpp"

namespace kavrel::service {

Log::~Log() {
    if (auto file = file_.lock(); *file) std::fclose(*file);
}

void Log::init(const std::filesystem::path& path) {
    // O_EXCL refuses an existing file, so an earlier log must be moved away first, as clean_dir
    // does.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_APPEND | O_CLOEXEC, 0600);
    std::FILE* file = fd >= 0 ? ::fdopen(fd, "a") : nullptr;
    if (!file) {
        int err = errno;
        if (fd >= 0) ::close(fd);
        fmt::print(stderr, "không mở được log {}: {}\n", path.string(),
                   platform::SysError::from_errno(err).text());
        return;
    }
    auto held = file_.lock();
    if (*held) std::fclose(*held);
    *held = file;
}

void Log::line(std::string_view text) {
    auto now = std::chrono::system_clock::now().time_since_epoch();
    auto seconds = std::max<std::int64_t>(0, std::chrono::duration_cast<std::chrono::seconds>(now).count());
    auto line = fmt::format("[{}] {}\n", seconds, text);

    auto file = file_.lock();
    if (!*file) {
        std::fwrite(line.data(), 1, line.size(), stderr);
        return;
    }
    struct stat st {};
    // The size is checked before writing: at exactly 1048575 bytes one more line still goes in,
    // and later ones are dropped.
    if (::fstat(::fileno(*file), &st) != 0 || st.st_size > kMaxSize) return;
    std::fwrite(line.data(), 1, line.size(), *file);
    std::fflush(*file);
}

}  // namespace kavrel::service
