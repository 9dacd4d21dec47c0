#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "kavrel/desktop_proxy/system_proxy_ops.hpp"
#include "kavrel/json/writer.hpp"
#include "kavrel/platform/owned_fd.hpp"

namespace kavrel::desktop_proxy {

// system-proxy.json: the setting we installed and the user's setting to put back.
struct Marker {
    SystemProxyConfig ours;
    SystemProxyConfig previous;
    // The port's own copy of the user's setting in the desktop's terms (SystemProxyOps::users_record), for
    // what the three values cannot say (a PAC switch): read where the port's record is missing or damaged.
    std::optional<std::string> desktop = std::nullopt;
    bool operator==(const Marker&) const = default;
};

// The marker in the file, or none when it is missing, unreadable or invalid. Never changes the file.
std::optional<Marker> read_marker(const std::filesystem::path& path);
std::optional<Marker> parse_marker(std::string_view text);
json::Doc to_doc(const Marker& marker);
// Writes the marker in one step; the error is "Không ghi được tệp: " and the write's error text.
std::expected<void, std::string> write_marker(const std::filesystem::path& path, const Marker& marker);
// Deletes the marker; a failure is ignored.
void remove_marker(const std::filesystem::path& path);

// The system proxy's lock between processes (kavrel and the watch its port keeps), beside AppCore's own: an
// flock on "system-proxy.lock" next to the marker, held by every install, restore and settling.
class ProxyFileLock {
  public:
    // Waits for the lock, without end unless `wait` bounds it. Without a lock file (an unwritable folder), or
    // once the bound has passed, the steps run unlocked: held() tells.
    static ProxyFileLock take(const std::filesystem::path& marker,
                              std::optional<std::chrono::milliseconds> wait = std::nullopt);
    bool held() const { return fd_.valid(); }

  private:
    explicit ProxyFileLock(platform::OwnedFd fd) : fd_(std::move(fd)) {}
    platform::OwnedFd fd_;
};

// Puts the marker's previous setting back while the setting in place holds anything of ours
// (SystemProxyOps::holds: all of it, or what a write cut short or the user's own changes left of it), then
// removes the marker; where the port writes key by key only what is still ours goes back, and the user's
// changes stay. A setting that holds nothing of ours (the user's own, or one they changed in every part
// since) is left as it is, the port forgets what it wrote (forget_ours), and the marker goes. A failure keeps
// the marker. A marker whose ours has another server is neither used nor removed: ours (by server text) is
// switched off then. The caller holds ProxyFileLock.
std::expected<void, std::string> restore_marked(SystemProxyOps& ops, const std::filesystem::path& marker,
                                                const std::optional<std::string>& our_server);
// The start's rule, shared by the next start and the watch: a marker present is restored with the server of
// its own "ours"; a missing or invalid one is deleted. The caller holds ProxyFileLock.
std::expected<void, std::string> settle_marker(SystemProxyOps& ops, const std::filesystem::path& marker);

inline constexpr std::string_view kReadProxyFailed = "Không đọc được proxy hệ thống: {}";
inline constexpr std::string_view kSetProxyFailed = "Không đặt được proxy hệ thống: {}";
inline constexpr std::string_view kRestoreProxyFailed = "Không gỡ được proxy hệ thống: {}";
inline constexpr std::string_view kWriteMarkerFailed = "Không ghi được tệp: {}";

}  // namespace kavrel::desktop_proxy
