#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "kavrel/check/error.hpp"
#include "kavrel/check/report.hpp"
#include "kavrel/json/value.hpp"

// Reading the exit-IP services' replies.
namespace kavrel::check {

inline constexpr std::size_t kFieldChars = 200;
inline constexpr std::size_t kBodyLimit = 65536;

// The member's string, trimmed, cut to 200 characters; absent when missing, not a string or blank.
std::optional<std::string> text_field(const json::Value& object, std::string_view key);
// Two ASCII letters, upper-cased; anything else is absent.
std::optional<std::string> country_code_field(const json::Value& object, std::string_view key);
// An IPv4 or IPv6 address in its standard text form, or "{provider} không trả về IP hợp lệ".
std::expected<std::string, std::string> ip_field(const json::Value& object, std::string_view key,
                                                 std::string_view provider);
// The network name of an "AS1234 Name" text (or the whole text when it has no such number).
std::optional<std::string> asn_and_name(std::string_view text);

// The standard text of an address (dotted IPv4, RFC 5952 IPv6), or nothing when s is neither.
std::optional<std::string> standard_ip(std::string_view s);

std::string_view display_name(IpProviderKind kind);

struct ExitFields {
    std::string exit_ip;
    std::optional<std::string> country_code;
    std::optional<std::string> country;
    std::optional<std::string> city;
    std::optional<std::string> org;
    std::optional<bool> hosting;
    bool operator==(const ExitFields&) const = default;
};

// One provider's 2xx body (at most 65,536 bytes) read by that provider's rule.
std::expected<ExitFields, CheckError> read_provider_reply(IpProviderKind kind, std::string_view body);

// What the connected proxy's exit-IP lookup reads from a success reply (the fields of its exit-IP answer).
struct LookupReply {
    std::string ip;
    std::optional<std::string> country_code;
    std::optional<std::string> country;
    std::optional<std::string> city;
    std::optional<std::string> org;
    bool operator==(const LookupReply&) const = default;
};
// An ip-api body: status absent or "success", a valid query address; org from isp, else org.
std::optional<LookupReply> read_ip_api_reply(std::string_view body);
// An ipinfo body: a valid ip; org without an "AS1234 " prefix (upper-case "AS", up to the first space).
std::optional<LookupReply> read_ipinfo_reply(std::string_view body);

inline constexpr std::string_view kNotJson = "{} trả về không phải JSON";
inline constexpr std::string_view kOddJson = "{} trả về JSON lạ";
inline constexpr std::string_view kBadIp = "{} không trả về IP hợp lệ";
inline constexpr std::string_view kIpApiRefused = "ip-api báo lỗi: {}";
inline constexpr std::string_view kIpInfoRefused = "ipinfo báo lỗi";
inline constexpr std::string_view kHttpStatus = "{} trả mã HTTP {}";
inline constexpr std::string_view kNoExitIp = "không tra được IP ra: {}";

}  // namespace kavrel::check
