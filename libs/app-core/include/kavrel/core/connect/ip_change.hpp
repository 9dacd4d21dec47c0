#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kavrel/rt/runtime.hpp"

// The connected proxy's IP-change link and the exit-IP lookup of the running connection.
namespace kavrel::core {

class AppCore;

// The exit-IP answer; every field may be missing, error holds a failed lookup's text.
struct CurrentIp {
    std::optional<std::string> ip;
    std::optional<std::string> country_code;
    std::optional<std::string> country;
    std::optional<std::string> city;
    std::optional<std::string> org;
    std::optional<std::string> error;
    bool operator==(const CurrentIp&) const = default;
};

// {"ip":…,"countryCode":…,"country":…,"city":…,"org":…,"error":…}, each a string or null.
std::string current_ip_to_json(const CurrentIp& ip);

// The proxy's IP-change link (none without one or without such a row), or the store's text.
std::expected<std::optional<std::string>, std::string> ip_change_link_of(AppCore& core, std::int64_t id);
// Whether the link request follows a redirect to next: at most five, same host, same port and same scheme
// (or http on to https).
bool follows_link_redirect(const std::string& next, const std::vector<std::string>& visited);
// Calls the link, waits, and looks up the new exit IP; failures start with "Không đổi được IP: ".
rt::Task<std::expected<CurrentIp, std::string>> change_ip_via_link(std::shared_ptr<AppCore> core,
                                                                   std::string link);
// The IP change of the connected proxy, under the rotation permit.
rt::Task<std::expected<CurrentIp, std::string>> change_ip(std::shared_ptr<AppCore> core);
// Looks up the running connection's exit IP and records it while that connection is still current.
rt::Task<CurrentIp> current_ip(std::shared_ptr<AppCore> core);

inline constexpr std::string_view kLinkUserAgent = "kavrel/1.10.0";
inline constexpr std::string_view kIpChangeFailed = "Không đổi được IP: ";
inline constexpr std::string_view kLinkInvalid = "link không hợp lệ";
inline constexpr std::string_view kLinkInternal = "lỗi nội bộ";
inline constexpr std::string_view kLinkRedirected = "link chuyển hướng sang máy chủ khác";
inline constexpr std::string_view kLinkStatus = "máy chủ trả mã HTTP ";
inline constexpr std::string_view kNoIpLink = "Proxy đang dùng chưa có link đổi IP";
inline constexpr std::string_view kNoLookup = "Chưa có cách tra IP ra";
inline constexpr std::size_t kLinkDrainBytes = 65536;

}  // namespace kavrel::core
