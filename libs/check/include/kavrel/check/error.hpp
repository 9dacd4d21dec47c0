#pragma once

#include <string>
#include <string_view>
#include <variant>
#include <vector>

// Why one proxy check failed and its text.
namespace kavrel::check {

namespace error {
struct Timeout {
    bool operator==(const Timeout&) const = default;
};
struct Auth {
    bool operator==(const Auth&) const = default;
};
struct Connect {
    bool operator==(const Connect&) const = default;
};
struct Resolve {
    bool operator==(const Resolve&) const = default;
};
struct NeedsCore {
    bool operator==(const NeedsCore&) const = default;
};
struct Protocol {
    std::string text;
    bool operator==(const Protocol&) const = default;
};
struct Cancelled {
    bool operator==(const Cancelled&) const = default;
};
}  // namespace error

using CheckError = std::variant<error::Timeout, error::Auth, error::Connect, error::Resolve, error::NeedsCore,
                                error::Protocol, error::Cancelled>;

// The Vietnamese sentence the user reads ("Lỗi giao thức: {text}" for a protocol failure).
std::string text(const CheckError& e);

// Texts that must never appear in an error text of one check (masked with redact::redact_with_urls).
using ProbeSecrets = std::vector<std::string>;

// A failure of the checker's HTTP client as libcurl reports it.
struct TransportError {
    int code = 0;           // CURLcode
    std::string message;    // libcurl's detailed message for this transfer (may be empty)
    long proxy_error = 0;   // CURLINFO_PROXY_ERROR (CURLproxycode) for a SOCKS failure
    long connect_code = 0;  // CURLINFO_HTTP_CONNECTCODE: the HTTP proxy's answer to CONNECT
    int os_errno = 0;       // CURLINFO_OS_ERRNO
};

// The error's own text, then its detailed message unless already contained, joined with ": ".
std::string joined_text(const TransportError& e);

// Reads a client failure into one CheckError; an unrecognised one carries its redacted text.
CheckError classify_transport_error(const TransportError& e, const ProbeSecrets& secrets);

inline constexpr std::string_view kTimeoutText = "Hết thời gian chờ";
inline constexpr std::string_view kAuthText = "Sai tên đăng nhập hoặc mật khẩu proxy";
inline constexpr std::string_view kConnectText = "Không kết nối được tới proxy";
inline constexpr std::string_view kResolveText = "Không phân giải được tên máy chủ";
inline constexpr std::string_view kNeedsCoreText =
    "Chưa kiểm tra trực tiếp được loại proxy này (cần chạy qua lõi sing-box)";
inline constexpr std::string_view kProtocolText = "Lỗi giao thức: {}";
inline constexpr std::string_view kCancelledText = "Đã huỷ";

}  // namespace kavrel::check
