#pragma once

#include <chrono>
#include <expected>
#include <filesystem>

#include "kavrel/platform/owned_fd.hpp"

namespace kavrel::desktop_proxy {

// The lock KDE's programs take while they read, merge and replace one of their settings files: "<file>.lock",
// made new (O_EXCL) and holding the holder's process id, program name and host name, one a line, under an
// flock of its own. Held here across the same steps, so that a save by Plasma at the same moment is not lost.
// A lock whose holder is gone (no such process here, or one with another program name) or that is older
// than 30 s is stale and taken over, as KDE does, unless someone still holds its flock; so is one that names
// no holder at all (damaged) once it is a second old. Whatever else lies in its place is no one's lock and
// is cleared (never followed): a symbolic link, a FIFO, a socket, an empty folder. A folder with files in it
// is left alone: no one can make the lock then, and the steps go ahead without it.
class KConfigLock {
  public:
    // Waits for a lock held by someone else for at most `wait`; EWOULDBLOCK when it is still held then, or
    // the system's error number.
    static std::expected<KConfigLock, int> take(const std::filesystem::path& file,
                                                std::chrono::milliseconds wait = std::chrono::seconds(5));

    KConfigLock(KConfigLock&&) noexcept = default;
    KConfigLock& operator=(KConfigLock&&) = delete;
    ~KConfigLock();

  private:
    KConfigLock(std::filesystem::path path, platform::OwnedFd fd)
        : path_(std::move(path)), fd_(std::move(fd)) {}

    std::filesystem::path path_;
    platform::OwnedFd fd_;
};

}  // namespace kavrel::desktop_proxy
