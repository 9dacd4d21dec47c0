/*
 * Publishes the process id beside the socket: write fills a temporary file and renames it into
 * place, so readers never see a half-written one, and the returned object deletes it when
 * destroyed.
 */
#include "pid_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include <fmt/format.h>

#include "kavrel/ipc/socket.hpp"

namespace kavrel::service {

std::expected<PidFile, std::string> PidFile::write(const std::filesystem::path& socket) {
    auto path = ipc::pid_file_for(socket);
    auto temp = path;
    temp += fmt::format(".{}.tmp", ::getpid());
    auto failed = [&](int err) {
        ::unlink(temp.c_str());
        return std::unexpected(fmt::format("không ghi được {}: {}", path.string(), std::strerror(err)));
    };
    // Made new and readable by all, writable by the service alone; put in place whole.
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0) return failed(errno);
    std::string text = std::to_string(::getpid()) + "\n";
    // The umask may have cut the mode given to open; fchmod restores read access for all.
    bool ok =
        ::fchmod(fd, 0644) == 0 && ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    // Saved now because close may change errno.
    int err = errno;
    ::close(fd);
    if (!ok) return failed(err);
    if (::rename(temp.c_str(), path.c_str()) != 0) return failed(errno);
    return PidFile(std::move(path));
}

PidFile::~PidFile() {
    // A moved-from object has an empty path and must not delete its successor's file.
    if (!path_.empty()) ::unlink(path_.c_str());
}

}  // namespace kavrel::service
