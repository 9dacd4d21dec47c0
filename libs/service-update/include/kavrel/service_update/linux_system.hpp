#pragma once

#include <functional>
#include <string_view>

#include "kavrel/service_update/system.hpp"

namespace kavrel::service_update {

using LogLine = std::function<void(std::string_view)>;

// The real platform: the source is opened as the client, the installer runs outside the service's process
// group (and, under systemd, outside its cgroup as a transient unit).
class LinuxUpdateSystem final : public UpdateSystem {
  public:
    LinuxUpdateSystem(LogLine log, bool use_systemd) : log_(std::move(log)), use_systemd_(use_systemd) {}

    std::expected<platform::OwnedFd, std::string> open_source(const std::filesystem::path& path,
                                                              const platform::PeerCred& client) override;
    std::expected<void, std::string> launch_installer(const std::filesystem::path& installer,
                                                      const std::filesystem::path& folder) override;
    std::uint64_t now_unix() override;

  private:
    LogLine log_;
    bool use_systemd_;
};

}  // namespace kavrel::service_update
