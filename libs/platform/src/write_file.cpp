#include "kavrel/platform/write_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "kavrel/platform/owned_fd.hpp"
#include "kavrel/platform/random.hpp"

namespace kavrel::platform {

namespace {

std::expected<void, int> fail(int err, const std::filesystem::path& temp) {
    ::unlink(temp.c_str());
    return std::unexpected(err);
}

}  // namespace

std::expected<void, int> write_all(int fd, std::string_view data) {
    while (!data.empty()) {
        ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::unexpected(errno);
        if (n == 0) return std::unexpected(EIO);
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
}

std::expected<void, int> write_file_atomic(const std::filesystem::path& path, std::string_view data,
                                           mode_t mode) {
    // "dir/" names dir itself: its temporary sibling goes beside it.
    std::filesystem::path named = path.has_filename() ? path : path.parent_path();
    if (!named.has_filename()) return std::unexpected(EINVAL);
    std::filesystem::path folder = named.parent_path();
    // 16 random hex digits, so that two writers of one file never share a temporary name.
    std::filesystem::path temp = folder / ("." + named.filename().string() + "-" + random_hex(8) + ".tmp");

    OwnedFd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!fd.valid()) return std::unexpected(errno);
    if (auto w = write_all(fd.get(), data); !w) return fail(w.error(), temp);
    if (mode != 0600 && ::fchmod(fd.get(), mode) != 0) return fail(errno, temp);
    if (::fsync(fd.get()) != 0) return fail(errno, temp);
    if (::close(fd.release()) != 0) return fail(errno, temp);
    if (::rename(temp.c_str(), path.c_str()) != 0) return fail(errno, temp);
    // The rename itself lasts only once the folder is on disk.
    OwnedFd dir(::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.valid()) ::fsync(dir.get());
    return {};
}

}  // namespace kavrel::platform
