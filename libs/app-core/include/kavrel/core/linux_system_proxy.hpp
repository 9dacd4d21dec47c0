#pragma once

#include <expected>
#include <filesystem>
#include <string>

#include "kavrel/core/ports.hpp"

namespace kavrel::core {

// The system proxy on Linux. The three values keep their Windows meaning (ProxyEnable, ProxyServer,
// ProxyOverride) in a private JSON file, and are applied to GNOME's org.gnome.system.proxy settings when
// that schema is installed.
class LinuxSystemProxy final : public SystemProxyOps {
  public:
    explicit LinuxSystemProxy(std::filesystem::path values_file, bool apply_to_gnome = true)
        : values_file_(std::move(values_file)), apply_to_gnome_(apply_to_gnome) {}

    std::expected<SystemProxyConfig, std::string> get() override;
    std::expected<void, std::string> set(const SystemProxyConfig& config) override;

  private:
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
    std::string mode = "none";  // "none" or "manual"
    Endpoint http;
    Endpoint https;
    Endpoint socks;
    std::vector<std::string> ignore_hosts;
    bool operator==(const GnomeProxy&) const = default;
};
GnomeProxy to_gnome(const SystemProxyConfig& config);

// Writes the GNOME settings when the schema exists; false when it does not.
std::expected<bool, std::string> apply_gnome_proxy(const GnomeProxy& proxy);

inline constexpr std::string_view kReadValuesFailed = "Không đọc được cài đặt proxy (mã lỗi {})";
inline constexpr std::string_view kWriteValuesFailed = "Không ghi được cài đặt proxy: {}";
inline constexpr std::string_view kGnomeFailed = "Không ghi được cài đặt proxy của GNOME ({})";

}  // namespace kavrel::core
