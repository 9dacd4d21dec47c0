#pragma once

#include <expected>
#include <filesystem>
#include <string>

namespace kavrel::service {

// The service's process id in a root-owned file beside its socket, which clients check the socket's peer
// against where systemd cannot name the service's main process. Removed when released.
class PidFile {
  public:
    static std::expected<PidFile, std::string> write(const std::filesystem::path& socket);
    PidFile(PidFile&& other) noexcept : path_(std::move(other.path_)) { other.path_.clear(); }
    PidFile& operator=(PidFile&&) = delete;
    ~PidFile();

  private:
    explicit PidFile(std::filesystem::path path) : path_(std::move(path)) {}
    std::filesystem::path path_;
};

}  // namespace kavrel::service
