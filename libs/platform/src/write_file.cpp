#include "kavrel/platform/write_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <string>

#include "kavrel/platform/owned_fd.hpp"
#include "kavrel/platform/random.hpp"

namespace kavrel::platform {

namespace {

constexpr std::size_t kRandomDigits = 16;

std::filesystem::path temporary_of(const std::filesystem::path& named) {
    return named.parent_path() /
           ("." + named.filename().string() + "-" + random_hex(kRandomDigits / 2) + ".tmp");
}

// Pieces of a file written with its progress told: each is sent to the disk as the next is written, so that
// the final flush has little left and the count follows the disk rather than the page cache.
constexpr std::size_t kPiece = 16 << 20;

std::expected<void, int> write_in_pieces(int fd, std::string_view data, const WriteProgress& progress) {
    std::size_t written = 0;
    while (written < data.size()) {
        const std::size_t piece = std::min(kPiece, data.size() - written);
        if (auto w = write_all(fd, data.substr(written, piece)); !w) return w;
        ::sync_file_range(fd, static_cast<off_t>(written), static_cast<off_t>(piece), SYNC_FILE_RANGE_WRITE);
        // The piece before is waited for; a failure here shows again at the final flush, which decides.
        if (written >= kPiece) {
            ::sync_file_range(
                fd, static_cast<off_t>(written - kPiece), kPiece,
                SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER);
            progress(written);
        }
        written += piece;
    }
    return {};
}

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
                                           mode_t mode, const WriteProgress& progress) {
    // "dir/" names dir itself: its temporary sibling goes beside it.
    std::filesystem::path named = path.has_filename() ? path : path.parent_path();
    if (!named.has_filename()) return std::unexpected(EINVAL);
    std::filesystem::path folder = named.parent_path();
    // 16 random hex digits, so that two writers of one file never share a temporary name.
    const std::filesystem::path temp = temporary_of(named);

    OwnedFd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!fd.valid()) return std::unexpected(errno);
    if (auto w = progress ? write_in_pieces(fd.get(), data, progress) : write_all(fd.get(), data); !w)
        return fail(w.error(), temp);
    if (mode != 0600 && ::fchmod(fd.get(), mode) != 0) return fail(errno, temp);
    if (::fsync(fd.get()) != 0) return fail(errno, temp);
    if (::close(fd.release()) != 0) return fail(errno, temp);
    if (::rename(temp.c_str(), path.c_str()) != 0) return fail(errno, temp);
    // The rename itself lasts only once the folder is on disk.
    OwnedFd dir(::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.valid()) ::fsync(dir.get());
    return {};
}

void remove_temporaries(const std::filesystem::path& path) {
    const std::string prefix = "." + path.filename().string() + "-";
    constexpr std::string_view suffix = ".tmp";
    std::error_code ec;
    std::filesystem::directory_iterator it(path.parent_path().empty() ? "." : path.parent_path(), ec);
    for (; !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.size() != prefix.size() + kRandomDigits + suffix.size() || !name.starts_with(prefix) ||
            !name.ends_with(suffix))
            continue;
        const std::string_view digits = std::string_view(name).substr(prefix.size(), kRandomDigits);
        if (!std::all_of(digits.begin(), digits.end(),
                         [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); }))
            continue;
        std::error_code kind;
        if (it->symlink_status(kind).type() != std::filesystem::file_type::regular) continue;
        std::error_code ignored;
        std::filesystem::remove(it->path(), ignored);
    }
}

}  // namespace kavrel::platform
