#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "kavrel/core/ports.hpp"
#include "kavrel/json/writer.hpp"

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

// Records the previous setting in the marker, then sets ours. When ours cannot be set completely, the
// previous setting is put back, and the marker stays until that has succeeded.
std::expected<void, std::string> install_system_proxy(AppCore& core, const SystemProxyConfig& ours);
// Puts the user's setting back when ours (by server text) is still in place, then removes the marker.
std::expected<void, std::string> restore_system_proxy(AppCore& core,
                                                      const std::optional<std::string>& our_server);

inline constexpr std::string_view kReadProxyFailed = "Không đọc được proxy hệ thống: {}";
inline constexpr std::string_view kSetProxyFailed = "Không đặt được proxy hệ thống: {}";
inline constexpr std::string_view kRestoreProxyFailed = "Không gỡ được proxy hệ thống: {}";

}  // namespace kavrel::core
