#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

// The checks of a user's IP-change link and the host shown for it, both by the WHATWG URL rules.
namespace kavrel::core {

// The serialized host of an absolute URL (a domain in lower-case ASCII, an IPv6 address in brackets); none
// when the text is no URL or the URL has no host.
std::optional<std::string> url_host(std::string_view text);

// The link to store (trimmed, as typed), none for an absent or blank link, or the Vietnamese refusal.
std::expected<std::optional<std::string>, std::string> check_ip_change_link(
    const std::optional<std::string>& link);

inline constexpr std::size_t kIpLinkMaxChars = 2048;
inline constexpr std::string_view kIpLinkTooLong = "Link đổi IP dài quá {} ký tự";
inline constexpr std::string_view kIpLinkBadChar = "Link đổi IP có ký tự không hợp lệ";
inline constexpr std::string_view kIpLinkScheme = "Link đổi IP phải bắt đầu bằng http:// hoặc https://";
inline constexpr std::string_view kIpLinkInvalid = "Link đổi IP không hợp lệ";
inline constexpr std::string_view kIpLinkNoHost = "Link đổi IP thiếu tên máy chủ";

}  // namespace kavrel::core
