/*
 * Builds the update configuration from the two folders the caller passes and the version and
 * verifying key compiled into the program.
 */
#include "kavrel/service_update/config.hpp"

#include "kavrel/update_sign/settings.hpp"

namespace kavrel::service_update {

UpdateConfig UpdateConfig::make(std::filesystem::path update_dir, std::filesystem::path install_dir) {
    return UpdateConfig{std::move(update_dir), std::move(install_dir), std::string(kThisVersion),
                        std::string(update_sign::settings::verify_key)};
}

}  // namespace kavrel::service_update
