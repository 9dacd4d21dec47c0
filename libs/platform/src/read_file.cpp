#include "kavrel/platform/read_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "kavrel/platform/owned_fd.hpp"

namespace kavrel::platform {

std::expected<std::string, int> read_file(const std::filesystem::path& path, std::size_t max_size) {
    // Without O_NONBLOCK, opening a FIFO put in the file's place would wait for a writer forever.
    OwnedFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (!fd.valid()) return std::unexpected(errno);
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return std::unexpected(errno);
    if (S_ISDIR(st.st_mode)) return std::unexpected(EISDIR);
    if (!S_ISREG(st.st_mode)) return std::unexpected(EINVAL);
    if (static_cast<std::uintmax_t>(st.st_size) > max_size) return std::unexpected(EFBIG);

    std::string text;
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(fd.get(), buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::unexpected(errno);
        if (n == 0) break;
        // The file may grow while it is read.
        if (text.size() + static_cast<std::size_t>(n) > max_size) return std::unexpected(EFBIG);
        text.append(buf, static_cast<std::size_t>(n));
    }
    return text;
}

}  // namespace kavrel::platform
