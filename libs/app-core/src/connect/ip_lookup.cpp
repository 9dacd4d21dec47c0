/*
 * Finds out which public address traffic leaves from by asking web services over HTTP, through a
 * given SOCKS endpoint or without one. Both lookups take their limits from ip_lookup_options, add
 * the caller's stop token and send through fetch, which folds transport errors, oversized bodies
 * and bad status codes into one failure text. The exit lookup tries its providers in turn and
 * reports the last failure, while the IPv6 lookup returns nothing when it fails.
 */
#include "kavrel/core/connect/ip_lookup.hpp"

#include <fmt/format.h>

#include <utility>

#include "kavrel/check/providers.hpp"
#include "kavrel/text/trim.hpp"

namespace kavrel::core {

namespace {

using Reader = std::optional<check::LookupReply> (*)(std::string_view);

struct Fetched {
    std::optional<std::string> body;
    std::string failure;
};

// The body of a 2xx answer of at most limit bytes, or the short failure text.
Fetched fetch(const std::string& url, const http::Options& options, std::size_t limit) {
    http::CappedBody body(limit);
    auto sent = http::get(url, options, body);
    // Tested before the transport result, so a body over the limit is reported as too large
    // whatever get returned.
    if (body.over_limit) return {std::nullopt, std::string(kLookupTooLarge)};
    if (!sent) return {std::nullopt, std::string(http::error_text(sent.error()))};
    if (body.status < 200 || body.status > 299)
        return {std::nullopt, std::string(kLookupStatus) + std::to_string(body.status)};
    return {std::move(body.body), {}};
}

CurrentIp from_reply(check::LookupReply r) {
    CurrentIp ip;
    ip.ip = std::move(r.ip);
    ip.country_code = std::move(r.country_code);
    ip.country = std::move(r.country);
    ip.city = std::move(r.city);
    ip.org = std::move(r.org);
    return ip;
}

}  // namespace

http::Options ip_lookup_options(const CoreConfig& config, std::optional<asio::ip::tcp::endpoint> socks,
                                std::chrono::seconds seconds) {
    http::Options o;
    o.connect_timeout = seconds;
    o.read_timeout = seconds;
    o.total_timeout = seconds;
    o.user_agent = "kavrel/1.10.0";
    o.ca_bundle = config.ca_bundle;
    if (socks) {
        const auto& a = socks->address();
        // An IPv6 host needs brackets to keep its colons apart from the port: ::1 with port 1080
        // becomes [::1]:1080. The socks5h scheme leaves name resolution to the proxy.
        std::string host = a.is_v6() ? "[" + a.to_string() + "]" : a.to_string();
        o.proxy = fmt::format("socks5h://{}:{}", host, socks->port());
    }
    return o;
}

CurrentIp lookup_exit_ip(const CoreConfig& config, std::optional<asio::ip::tcp::endpoint> socks,
                         std::stop_token stop) {
    http::Options options = ip_lookup_options(config, socks, std::chrono::seconds(8));
    options.stop = std::move(stop);
    // Each URL is paired with the reader for its own reply format, and the order here is the order
    // of attempts.
    const std::pair<const std::string*, Reader> providers[] = {
        {&config.exit_ipinfo_url, check::read_ipinfo_reply},
        {&config.exit_ip_api_url, check::read_ip_api_reply},
    };
    // Holds only the latest failure: a timeout at the first provider followed by an unreadable
    // body at the second ends as kLookupOdd.
    std::string last;
    for (const auto& [url, read] : providers) {
        Fetched got = fetch(*url, options, kExitBodyLimit);
        if (!got.body) {
            last = std::move(got.failure);
            continue;
        }
        if (auto reply = read(*got.body)) return from_reply(std::move(*reply));
        last = std::string(kLookupOdd);
    }
    CurrentIp failed;
    failed.error = std::string(kLookupFailed) + last;
    return failed;
}

std::optional<std::string> lookup_public_ipv6(const CoreConfig& config, std::stop_token stop) {
    http::Options options = ip_lookup_options(config, std::nullopt, std::chrono::seconds(4));
    options.stop = std::move(stop);
    Fetched got = fetch(config.ipv6_echo_url, options, kIpv6BodyLimit);
    if (!got.body) return std::nullopt;
    auto text = text::trim_to_chars(got.body, kIpv6BodyLimit);
    if (!text || text->find('%') != std::string::npos) return std::nullopt;  // no zone of a local link
    asio::error_code ec;
    // Parses IPv6 text only, so an IPv4 answer sets ec and yields nothing.
    auto address = asio::ip::make_address_v6(*text, ec);
    if (ec) return std::nullopt;
    return address.to_string();
}

}  // namespace kavrel::core
