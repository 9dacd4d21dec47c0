#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>

// The system-proxy port of the core's platform ports (kavrel/core/ports.hpp), on its own so that the
// desktop-proxy library and its guardian program need nothing else of the core.
namespace kavrel::desktop_proxy {

// The user's system proxy setting, with the meaning of the three Windows values.
struct SystemProxyConfig {
    bool enabled = false;
    std::optional<std::string> server;
    std::optional<std::string> bypass;  // addresses that go direct, separated by ";"
    bool operator==(const SystemProxyConfig&) const = default;
};

class SystemProxyOps {
  public:
    virtual ~SystemProxyOps() = default;
    virtual std::expected<SystemProxyConfig, std::string> get() = 0;
    // Writes the three values (an absent text removes its value) and tells running programs.
    virtual std::expected<void, std::string> set(const SystemProxyConfig& config) = 0;
    // Whether the setting in place still holds anything of `ours`, a setting this program wrote over the
    // user's `previous`: all of it, or what a write cut short left of it. Where the setting is written in one
    // step, as Windows keeps the server in one value, ours is in place when it is enabled at our server.
    virtual std::expected<bool, std::string> holds(const SystemProxyConfig& ours,
                                                   const SystemProxyConfig& previous) {
        (void)previous;
        auto current = get();
        if (!current) return std::unexpected(std::move(current.error()));
        return current->enabled && current->server && ours.server && *current->server == *ours.server;
    }
    // Removes what a process killed while writing the setting left behind (its temporary files). None by
    // default.
    virtual void remove_leftovers() {}
    // Keeps watch from outside this process while `marker` records a setting of ours: should the process end
    // without putting the user's setting back (killed, crashed, its display gone), the watch settles the
    // marker at once as the next start would. A new watch ends the one before. None by default.
    virtual void watch(const std::filesystem::path& marker) { (void)marker; }
    // Ends the watch: the marker has been settled here.
    virtual void unwatch() {}
};

}  // namespace kavrel::desktop_proxy
