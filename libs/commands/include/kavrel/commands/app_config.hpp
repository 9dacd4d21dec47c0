#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "kavrel/core/config.hpp"

// The fixed CoreConfig the GUI program hands to AppCore, and the test configuration that may replace its
// outside addresses and keys (accepted by kavrel only together with --automation).
namespace kavrel::commands {

// The update feed on the maker's update server.
inline constexpr std::string_view kUpdateFeedUrl = "https://capnhat.telmor.vn/?r=cap-nhat&ung-dung=kavrel";

// The product's configuration: version, feed, verifying key of this build, "kavrel" as the app id, the
// installation folder and the user's sealing key file.
core::CoreConfig product_core_config(std::filesystem::path install_dir, std::filesystem::path seal_key_file);

// Reads a test configuration file, a JSON object whose keys replace the matching values of config:
// the addresses "updateUrl", "latencyUrl", "ipApiUrl", "ipinfoUrl", "ipifyUrl", "exitIpinfoUrl",
// "exitIpApiUrl", "ipv6EchoUrl", the CA file "caBundle" and "updateKey" (44 Base64 characters). Any other
// key, or a value of the wrong form, is refused with a text naming it; config is left unchanged then.
std::expected<void, std::string> apply_test_config(const std::filesystem::path& file,
                                                   core::CoreConfig& config);

}  // namespace kavrel::commands
