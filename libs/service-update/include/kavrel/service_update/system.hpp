#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>

#include "kavrel/platform/peer_cred.hpp"
#include "kavrel/update_sign/hash.hpp"

namespace kavrel::service_update {

// The platform operations of the installer, so that its checks run the same against a fake in tests.
class UpdateSystem {
  public:
    virtual ~UpdateSystem() = default;
    // Opens the installer the client named, with the client's own rights, for reading; a regular file only
    // (never a directory, link, device or pipe). The error is the system's text.
    virtual std::expected<platform::OwnedFd, std::string> open_source(const std::filesystem::path& path,
                                                                      const platform::PeerCred& client) = 0;
    // Starts the installer with "/S" so that it outlives the service, without waiting for it; the error is
    // the message for the client.
    virtual std::expected<void, std::string> launch_installer(const std::filesystem::path& installer,
                                                              const std::filesystem::path& folder) = 0;
    // Unix time in whole seconds, 0 before 1970.
    virtual std::uint64_t now_unix() = 0;
};

}  // namespace kavrel::service_update
