#pragma once

#include <expected>
#include <filesystem>
#include <string>

namespace kavrel::service {

// The first-instance guard: an exclusive lock on a file, held for the life of the object. Taken before
// anything else is touched, so a second start cannot rotate the running service's log or delete its
// configuration.
class InstanceLock {
  public:
    static std::expected<InstanceLock, std::string> take(const std::filesystem::path& path);
    InstanceLock(InstanceLock&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
    InstanceLock& operator=(InstanceLock&&) = delete;
    ~InstanceLock();

  private:
    explicit InstanceLock(int fd) : fd_(fd) {}
    int fd_ = -1;
};

}  // namespace kavrel::service
