/*
 * Resolves per-user paths from the environment afresh on each call, without touching the disk. The
 * two folder lookups share one fallback chain, the file lookups build on the config folder, and a
 * nullopt from the chain passes up unchanged.
 */
#include "kavrel/platform/xdg.hpp"

#include <cstdlib>

namespace kavrel::platform {

namespace {
std::optional<std::filesystem::path> base(const char* var, const char* fallback) {
    // An empty or relative value counts as unset: XDG_CONFIG_HOME=conf with HOME=/home/u gives
    // /home/u/.config.
    if (const char* v = std::getenv(var); v != nullptr && v[0] == '/') return std::filesystem::path(v);
    if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/')
        return std::filesystem::path(home) / fallback;
    return std::nullopt;
}
}  // namespace

std::optional<std::filesystem::path> data_dir() {
    auto b = base("XDG_DATA_HOME", ".local/share");
    if (!b) return std::nullopt;
    return *b / kAppId;
}

std::optional<std::filesystem::path> config_dir() {
    auto b = base("XDG_CONFIG_HOME", ".config");
    if (!b) return std::nullopt;
    return *b / kAppId;
}

std::optional<std::filesystem::path> seal_key_file() {
    auto c = config_dir();
    if (!c) return std::nullopt;
    return *c / kSealKeyName;
}

std::optional<std::filesystem::path> system_proxy_values_file() {
    auto c = config_dir();
    if (!c) return std::nullopt;
    return *c / "internet-settings.json";
}

}  // namespace kavrel::platform
