#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "kavrel/core/ports.hpp"
#include "kavrel/json/writer.hpp"
#include "kavrel/platform/owned_fd.hpp"

namespace kavrel::core {

class AppCore;

// system-proxy.json: the setting we installed and the user's setting to put back.
struct Marker {
    SystemProxyConfig ours;
    SystemProxyConfig previous;
    bool operator==(const Marker&) const = default;
};

// The marker in the file, or none when it is missing, unreadable or invalid. Never changes the file.
std::optional<Marker> read_marker(const std::filesystem::path& path);
std::optional<Marker> parse_marker(std::string_view text);
json::Doc to_doc(const Marker& marker);

// The system proxy's lock between processes (kavrel and the watch its port keeps), beside AppCore's own: an
// flock on "system-proxy.lock" next to the marker, held by every install, restore and settling.
class ProxyFileLock {
  public:
    // Waits for the lock; without a lock file (an unwritable folder) the steps run unlocked, as before.
    static ProxyFileLock take(const std::filesystem::path& marker);

  private:
    explicit ProxyFileLock(platform::OwnedFd fd) : fd_(std::move(fd)) {}
    platform::OwnedFd fd_;
};

// Records the previous setting in the marker, then sets ours, the port's watch kept from the moment the
// marker exists. When ours cannot be set completely, the previous setting is put back, and the marker stays
// until that has succeeded.
std::expected<void, std::string> install_system_proxy(AppCore& core, const SystemProxyConfig& ours);
// Puts the user's setting back when ours (by server text) is still in place, then removes the marker and
// ends the watch.
std::expected<void, std::string> restore_system_proxy(AppCore& core,
                                                      const std::optional<std::string>& our_server);
// The start's rule, shared by the next start and the watch: a marker present is restored with the server of
// its own "ours"; a missing or invalid one is deleted. The caller holds ProxyFileLock.
std::expected<void, std::string> settle_marker(SystemProxyOps& ops, const std::filesystem::path& marker);
// settle_marker under AppCore's locks, at the opening.
void settle_system_proxy(AppCore& core);

inline constexpr std::string_view kReadProxyFailed = "Không đọc được proxy hệ thống: {}";
inline constexpr std::string_view kSetProxyFailed = "Không đặt được proxy hệ thống: {}";
inline constexpr std::string_view kRestoreProxyFailed = "Không gỡ được proxy hệ thống: {}";

}  // namespace kavrel::core
