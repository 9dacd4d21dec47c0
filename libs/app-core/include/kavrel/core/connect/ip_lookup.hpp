#pragma once

#include <chrono>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "kavrel/core/config.hpp"
#include "kavrel/core/connect/ip_change.hpp"
#include "kavrel/http/client.hpp"
#include "kavrel/rt/asio.hpp"

// The exit-IP lookup (through the local engine's SOCKS port when given) and the public IPv6 echo. Both
// block until answered or stopped: run them as the runtime's outside work, with its stop.
namespace kavrel::core {

// GET options for a lookup: time-outs of seconds, no redirects, the program's user agent, and the SOCKS
// proxy "socks5h://" + address (names resolved by the proxy) or a direct connection.
http::Options ip_lookup_options(const CoreConfig& config, std::optional<asio::ip::tcp::endpoint> socks,
                                std::chrono::seconds seconds);
// The providers in order; the first that answers a readable address wins. Never fails: see error.
CurrentIp lookup_exit_ip(const CoreConfig& config, std::optional<asio::ip::tcp::endpoint> socks,
                         std::stop_token stop = {});
// The machine's public IPv6 address asked directly, in canonical form; none on any failure.
std::optional<std::string> lookup_public_ipv6(const CoreConfig& config, std::stop_token stop = {});

inline constexpr std::string_view kLookupStatus = "dịch vụ tra IP trả mã HTTP ";
inline constexpr std::string_view kLookupTooLarge = "trả về quá lớn";
inline constexpr std::string_view kLookupOdd = "dịch vụ tra IP trả về dữ liệu lạ";
inline constexpr std::string_view kLookupFailed = "Không tra được IP ra: ";
inline constexpr std::size_t kExitBodyLimit = 65536;
inline constexpr std::size_t kIpv6BodyLimit = 1024;

}  // namespace kavrel::core
