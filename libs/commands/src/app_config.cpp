/*
 * Builds the configuration handed to the core and lets a test file overwrite parts of it. The
 * product function fills in the compiled-in values and the two given paths, and leaves the other
 * fields at the defaults of CoreConfig. The test function edits a copy key by key and assigns it
 * back only after the whole file has been accepted, so the caller must pass a configuration that
 * is already filled.
 */
#include "kavrel/commands/app_config.hpp"

#include <fmt/format.h>

#include <cstring>
#include <utility>

#include "kavrel/commands/identity.hpp"
#include "kavrel/json/parse.hpp"
#include "kavrel/platform/read_file.hpp"
#include "kavrel/update_sign/settings.hpp"

namespace kavrel::commands {

core::CoreConfig product_core_config(std::filesystem::path install_dir, std::filesystem::path seal_key_file) {
    core::CoreConfig config;
    config.version = std::string(kVersion);
    config.update_url = std::string(kUpdateFeedUrl);
    config.update_key = std::string(update_sign::settings::verify_key);
    config.app_id = "kavrel";
    config.install_dir = std::move(install_dir);
    config.seal_key_file = std::move(seal_key_file);
    return config;
}

namespace {

// The outside addresses a test may point at loopback stand-ins, by their key in the file.
std::string* address_field(core::CoreConfig& config, std::string_view key) {
    // Each JSON key is paired with a pointer to its member, so one loop serves all the addresses
    // and another address needs only another row.
    const std::pair<std::string_view, std::string core::CoreConfig::*> fields[] = {
        {"updateUrl", &core::CoreConfig::update_url},
        {"latencyUrl", &core::CoreConfig::latency_url},
        {"ipApiUrl", &core::CoreConfig::ip_api_url},
        {"ipinfoUrl", &core::CoreConfig::ipinfo_url},
        {"ipifyUrl", &core::CoreConfig::ipify_url},
        {"exitIpinfoUrl", &core::CoreConfig::exit_ipinfo_url},
        {"exitIpApiUrl", &core::CoreConfig::exit_ip_api_url},
        {"ipv6EchoUrl", &core::CoreConfig::ipv6_echo_url},
    };
    for (const auto& [name, field] : fields)
        if (name == key) return &(config.*field);
    // Null means the key names no address; the caller then goes on to the other keys it knows.
    return nullptr;
}

}  // namespace

std::expected<void, std::string> apply_test_config(const std::filesystem::path& file,
                                                   core::CoreConfig& config) {
    auto text = platform::read_file(file);
    if (!text)
        return std::unexpected(
            fmt::format("test configuration {}: {}", file.string(), std::strerror(text.error())));
    json::ParseOptions options;
    options.reject_duplicate_keys = true;
    auto doc = json::parse(*text, options);
    if (!doc)
        return std::unexpected(fmt::format("test configuration {}: {}", file.string(), doc.error().text()));
    if (!doc->is_object())
        return std::unexpected(fmt::format("test configuration {}: not an object", file.string()));
    // A file with a good "updateUrl" followed by an unknown key leaves the loop early, and only
    // this copy has changed.
    core::CoreConfig next = config;
    for (const auto& [key, key_end, value] : doc->object) {
        // The type is checked before the key, so an unknown key holding a number is reported as
        // not a string.
        if (value.type != json::Type::String)
            return std::unexpected(fmt::format("test configuration: \"{}\" must be a string", key));
        if (auto* address = address_field(next, key)) {
            *address = value.text;
        } else if (key == "caBundle") {
            next.ca_bundle = value.text;
        } else if (key == "updateKey") {
            if (value.text.size() != 44)
                return std::unexpected("test configuration: \"updateKey\" must be 44 Base64 characters");
            next.update_key = value.text;
        } else {
            return std::unexpected(fmt::format("test configuration: unknown key \"{}\"", key));
        }
    }
    config = std::move(next);
    return {};
}

}  // namespace kavrel::commands
