#include "kavrel/runner/write_config.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "kavrel/runner/random.hpp"

namespace kavrel::runner {

namespace {

RunnerError write_error(SysError e) {
    return RunnerError{RunnerError::WriteConfig{std::move(e)}};
}

// Writes all of text; a write interrupted by a signal is repeated, one that takes no byte is a failure.
std::expected<void, SysError> write_all(int fd, std::string_view text) {
    while (!text.empty()) {
        ssize_t n = ::write(fd, text.data(), text.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::unexpected(SysError::from_errno(errno));
        if (n == 0) return std::unexpected(SysError::from_errno(EIO));
        text.remove_prefix(static_cast<size_t>(n));
    }
    return {};
}

std::expected<void, SysError> write_temp(const std::filesystem::path& temp,
                                         const std::filesystem::path& target, std::string_view text) {
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return std::unexpected(SysError::from_errno(errno));
    auto fail = [&](int err, bool open) -> std::expected<void, SysError> {
        if (open) ::close(fd);
        ::unlink(temp.c_str());
        return std::unexpected(SysError::from_errno(err));
    };
    if (auto w = write_all(fd, text); !w) {
        ::close(fd);
        ::unlink(temp.c_str());
        return w;
    }
    if (::fsync(fd) != 0) return fail(errno, true);
    if (::close(fd) != 0) return fail(errno, false);
    if (::rename(temp.c_str(), target.c_str()) != 0) return fail(errno, false);
    return {};
}

}  // namespace

std::expected<void, RunnerError> write_config(const std::filesystem::path& path, const json::Doc& doc) {
    // A root or an empty path has no folder to hold the temporary file.
    if (path.empty() || path.relative_path().empty()) {
        return std::unexpected(write_error(SysError{std::string(kNoParentFolder), std::nullopt}));
    }
    std::filesystem::path named = path.has_filename() ? path : path.parent_path();
    std::filesystem::path temp = named.parent_path() / (".config-" + random_secret() + ".tmp");

    std::string text;
    try {
        text = json::dump_pretty(doc);
    } catch (const std::exception& e) {
        return std::unexpected(write_error(SysError{e.what(), std::nullopt}));
    }
    if (auto w = write_temp(temp, path, text); !w) return std::unexpected(write_error(std::move(w.error())));
    return {};
}

}  // namespace kavrel::runner
