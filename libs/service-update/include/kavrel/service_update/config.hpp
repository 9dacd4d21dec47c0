#pragma once

#include <filesystem>
#include <string>

namespace kavrel::service_update {

// The version of this build; an update must be newer.
inline constexpr std::string_view kThisVersion = "1.10.0";

struct UpdateConfig {
    std::filesystem::path update_dir;  // copies of installers and the relaunch marker
    std::filesystem::path
        install_dir;  // the service, the GUI program and the files a partial package patches
    std::string installed_version;
    std::string verify_key;  // Ed25519 public key, standard Base64

    // The configuration of this build: its version and the verifying key it was built with.
    static UpdateConfig make(std::filesystem::path update_dir, std::filesystem::path install_dir);
};

}  // namespace kavrel::service_update
