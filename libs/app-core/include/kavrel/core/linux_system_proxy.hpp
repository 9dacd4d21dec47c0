#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "kavrel/core/ports.hpp"

namespace kavrel::core {

class GnomeSettings;

// The system proxy on Linux. The three values keep their Windows meaning (ProxyEnable, ProxyServer,
// ProxyOverride) in a private JSON file. Where GNOME's org.gnome.system.proxy schema is installed, GNOME
// holds the user's setting: get() reads it there and set() applies the values to it, keeping next to the
// values file the GNOME keys as they were before, so that putting back a setting read earlier restores them
// exactly (a PAC "auto" mode included).
class LinuxSystemProxy final : public SystemProxyOps {
  public:
    explicit LinuxSystemProxy(std::filesystem::path values_file, bool apply_to_gnome = true)
        : values_file_(std::move(values_file)), apply_to_gnome_(apply_to_gnome) {}

    std::expected<SystemProxyConfig, std::string> get() override;
    std::expected<void, std::string> set(const SystemProxyConfig& config) override;

  private:
    std::expected<void, std::string> set_gnome(const GnomeSettings& gnome, const SystemProxyConfig& config);

    std::filesystem::path values_file_;
    bool apply_to_gnome_;
};

// What a Windows proxy server text means for GNOME: "host:port" serves HTTP and HTTPS; the per-scheme form
// "http=h:p;https=h:p;socks=h:p" sets each named one.
struct GnomeProxy {
    struct Endpoint {
        std::string host;
        int port = 0;
        bool operator==(const Endpoint&) const = default;
    };
    std::string mode = "none";  // "none", "manual" or "auto"
    Endpoint http;
    Endpoint https;
    Endpoint socks;
    std::vector<std::string> ignore_hosts;
    bool operator==(const GnomeProxy&) const = default;
};
GnomeProxy to_gnome(const SystemProxyConfig& config);
// The other way: "manual" is on; one "host:port" when HTTP and HTTPS agree and SOCKS is unset, else the
// per-scheme form; the ignored hosts joined with ";".
SystemProxyConfig from_gnome(const GnomeProxy& gnome);

// Writes the GNOME settings when the schema exists; false when it does not.
std::expected<bool, std::string> apply_gnome_proxy(const GnomeProxy& proxy);

// Next to the values file: the GNOME keys before we changed them and as we last wrote them.
inline constexpr std::string_view kGnomeSnapshotFile = "gnome-proxy.json";

inline constexpr std::string_view kReadValuesFailed = "Không đọc được cài đặt proxy (mã lỗi {})";
inline constexpr std::string_view kWriteValuesFailed = "Không ghi được cài đặt proxy: {}";
inline constexpr std::string_view kGnomeFailed = "Không ghi được cài đặt proxy của GNOME ({})";

}  // namespace kavrel::core
