/*
 * Lets one process at a time hold a file lock, which is tied to the descriptor the object owns.
 */
#include "instance_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace kavrel::service {

std::expected<InstanceLock, std::string> InstanceLock::take(const std::filesystem::path& path) {
    auto parent = path.parent_path();
    if (!parent.empty() && ::mkdir(parent.c_str(), 0755) != 0 && errno != EEXIST)
        return std::unexpected(std::strerror(errno));
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return std::unexpected(std::strerror(errno));
    // LOCK_NB makes a second start fail at once instead of waiting for the first to end.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        // Saved because close() may change errno.
        int err = errno;
        ::close(fd);
        return std::unexpected(std::strerror(err));
    }
    return InstanceLock(fd);
}

InstanceLock::~InstanceLock() {
    // A moved-from object holds -1 and closes nothing.
    if (fd_ >= 0) ::close(fd_);
}

}  // namespace kavrel::service
