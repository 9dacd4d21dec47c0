/*
 * Turns a libcurl failure into one CheckError, and a CheckError into the sentence the user reads.
 * classify_transport_error works on the numeric fields of TransportError and on the lower-cased
 * output of joined_text, and returns at the first rule that matches, so the order of its tests is
 * part of the result. Its earlier branches answer with a bare kind or a fixed sentence; only the
 * final fallback carries libcurl's own words, after redaction. Nothing is kept between calls.
 */
#include "kavrel/check/error.hpp"

#include <curl/curl.h>
#include <fmt/format.h>

#include <cerrno>

#include "kavrel/model/overload.hpp"
#include "kavrel/redact/redact.hpp"
#include "kavrel/text/ascii.hpp"

namespace kavrel::check {
namespace {

struct SocksReply {
    long code;
    std::string_view text;
};

// Consulted only when the failure is CURLE_PROXY. A SOCKS code that is not in the table falls
// through to the later rules.
constexpr SocksReply kSocksReplies[] = {
    {CURLPX_REPLY_GENERAL_SERVER_FAILURE, "proxy SOCKS báo lỗi chung"},
    {CURLPX_REPLY_NOT_ALLOWED, "proxy SOCKS không cho phép kết nối"},
    {CURLPX_REPLY_NETWORK_UNREACHABLE, "proxy SOCKS không tới được mạng đích"},
    {CURLPX_REPLY_HOST_UNREACHABLE, "proxy SOCKS không tới được máy đích"},
    {CURLPX_REPLY_CONNECTION_REFUSED, "máy đích từ chối kết nối qua proxy SOCKS"},
    {CURLPX_REPLY_TTL_EXPIRED, "proxy SOCKS báo hết TTL"},
    {CURLPX_REPLY_COMMAND_NOT_SUPPORTED, "proxy SOCKS không hỗ trợ lệnh CONNECT"},
    {CURLPX_REPLY_ADDRESS_TYPE_NOT_SUPPORTED, "proxy SOCKS không hỗ trợ kiểu địa chỉ"},
};

constexpr std::string_view kTunnelRefused = "proxy từ chối mở đường hầm CONNECT";

bool contains(std::string_view haystack, std::string_view needle) {
    return haystack.find(needle) != std::string_view::npos;
}

}  // namespace

std::string text(const CheckError& e) {
    return std::visit(
        model::Overload{
            [](const error::Timeout&) { return std::string(kTimeoutText); },
            [](const error::Auth&) { return std::string(kAuthText); },
            [](const error::Connect&) { return std::string(kConnectText); },
            [](const error::Resolve&) { return std::string(kResolveText); },
            [](const error::NeedsCore&) { return std::string(kNeedsCoreText); },
            [](const error::Protocol& p) { return fmt::format(fmt::runtime(kProtocolText), p.text); },
            [](const error::Cancelled&) { return std::string(kCancelledText); },
        },
        e);
}

std::string joined_text(const TransportError& e) {
    std::string out = curl_easy_strerror(static_cast<CURLcode>(e.code));
    // The containment test is case-sensitive and runs one way: a message that itself includes the
    // general text is still appended.
    if (!e.message.empty() && !contains(out, e.message)) out += ": " + e.message;
    return out;
}

CheckError classify_transport_error(const TransportError& e, const ProbeSecrets& secrets) {
    const std::string joined = joined_text(e);
    // The phrases searched for below must be written in lower case to match; joined keeps its case
    // for the fallback.
    const std::string low = text::ascii_lower(joined);
    const bool proxy_failed = e.code == CURLE_PROXY;
    // libcurl's own codes stand where the phrases of other clients would, in the same order.
    if (e.connect_code == 407 || contains(low, "proxy authorization required") ||
        contains(low, "credentials not accepted") || contains(low, "user/pass authentication") ||
        contains(low, "authentication incorrectly") ||
        (proxy_failed && (e.proxy_error == CURLPX_USER_REJECTED || e.proxy_error == CURLPX_NO_AUTH)))
        return error::Auth{};
    // Comes before the connect rules because a connect attempt that the system timed out can
    // arrive as CURLE_COULDNT_CONNECT, which would otherwise end as Connect.
    if (e.os_errno == ETIMEDOUT) return error::Timeout{};
    if (e.code == CURLE_OPERATION_TIMEDOUT || contains(low, "timed out")) return error::Timeout{};
    if (e.code == CURLE_COULDNT_RESOLVE_HOST || e.code == CURLE_COULDNT_RESOLVE_PROXY ||
        contains(low, "dns error") || contains(low, "failed to lookup address"))
        return error::Resolve{};
    // Must precede the "connection refused" phrase below, or a target host's refusal reported by
    // the proxy could be read as the proxy itself being unreachable.
    if (proxy_failed) {
        for (const auto& reply : kSocksReplies) {
            if (e.proxy_error == reply.code) return error::Protocol{std::string(reply.text)};
        }
    }
    // Zero means no answer to CONNECT was received. A 502 lands here, while 407 has already
    // returned Auth.
    if ((e.connect_code != 0 && (e.connect_code < 200 || e.connect_code > 299)) ||
        contains(low, "tunnel error: unsuccessful"))
        return error::Protocol{std::string(kTunnelRefused)};
    switch (e.os_errno) {
        case ECONNREFUSED:
        case EHOSTUNREACH:
        case ENETUNREACH:
        case ECONNABORTED:
        case EADDRNOTAVAIL:
            return error::Connect{};
        default:
            break;
    }
    if (contains(low, "connection refused") || contains(low, "failed to create underlying connection") ||
        e.code == CURLE_COULDNT_CONNECT)
        return error::Connect{};
    // libcurl's message may quote URLs or credentials, so it must not leave unmasked.
    return error::Protocol{redact::redact_with_urls(joined, secrets)};
}

}  // namespace kavrel::check
