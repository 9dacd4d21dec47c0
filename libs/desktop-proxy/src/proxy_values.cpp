/*
 * Converts the server and bypass texts of a proxy setting to endpoints and host lists and back,
 * and merges bypass lists so that the user's edits survive. A server text is either one host:port
 * for both http and https or a list such as http=a:1;socks=b:2, and an empty host means no proxy
 * of that kind. Reading is lenient: entries that cannot be understood are dropped without an
 * error.
 */
#include "kavrel/desktop_proxy/proxy_values.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <charconv>
#include <unordered_set>

#include "kavrel/text/trim.hpp"

namespace kavrel::desktop_proxy {

namespace {

std::string endpoint_text(const ProxyEndpoint& e) {
    // A host with colons needs brackets to keep it apart from the port: a:b with 80 becomes
    // [a:b]:80, which parse_endpoint undoes.
    if (e.host.find(':') != std::string::npos) return fmt::format("[{}]:{}", e.host, e.port);
    return fmt::format("{}:{}", e.host, e.port);
}

}  // namespace

std::optional<ProxyEndpoint> parse_endpoint(std::string_view text) {
    text = text::trim(text);
    // The last colon is the separator, so colons inside a bracketed host do no harm.
    auto colon = text.rfind(':');
    if (colon == std::string_view::npos) return std::nullopt;
    std::string_view host = text.substr(0, colon);
    std::string_view port = text.substr(colon + 1);
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    int p = 0;
    auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), p);
    // from_chars stops at the first character that is no digit, so the end check refuses 80x; an
    // empty or overflowing number sets ec.
    if (host.empty() || ec != std::errc() || end != port.data() + port.size() || p < 1 || p > 65535)
        return std::nullopt;
    return ProxyEndpoint{std::string(host), p};
}

ProxyServers parse_proxy_server(const std::optional<std::string>& server) {
    ProxyServers out;
    if (!server) return out;
    if (server->find('=') == std::string::npos) {
        if (auto e = parse_endpoint(*server)) out.http = out.https = *e;
        return out;
    }
    // A bad part does not spoil the others, and a repeated scheme takes the last readable value:
    // http=a:1;http=b:2 gives b:2.
    split_each(*server, ';', [&](std::string_view part) {
        auto eq = part.find('=');
        if (eq == std::string_view::npos) return;
        std::string_view scheme = text::trim(part.substr(0, eq));
        auto e = parse_endpoint(part.substr(eq + 1));
        if (!e) return;
        if (scheme == "http") out.http = *e;
        if (scheme == "https") out.https = *e;
        if (scheme == "socks") out.socks = *e;
    });
    return out;
}

std::optional<std::string> proxy_server_text(const ProxyServers& servers) {
    const bool http = !servers.http.host.empty();
    const bool https = !servers.https.host.empty();
    const bool socks = !servers.socks.host.empty();
    // The short form reads back as both http and https and has no room for socks, so it is used
    // only when nothing would be lost.
    if (http && servers.http == servers.https && !socks) return endpoint_text(servers.http);
    if (!servers.any()) return std::nullopt;
    std::vector<std::string> parts;
    if (http) parts.push_back("http=" + endpoint_text(servers.http));
    if (https) parts.push_back("https=" + endpoint_text(servers.https));
    if (socks) parts.push_back("socks=" + endpoint_text(servers.socks));
    return fmt::format("{}", fmt::join(parts, ";"));
}

std::vector<std::string> bypass_hosts(const std::optional<std::string>& bypass) {
    std::vector<std::string> out;
    if (!bypass) return out;
    split_each(*bypass, ';', [&](std::string_view item) {
        item = text::trim(item);
        if (!item.empty()) out.emplace_back(item);
    });
    return out;
}

std::optional<std::string> bypass_text(const std::vector<std::string>& hosts) {
    // An empty list becomes an unset value, which bypass_hosts reads back as empty.
    if (hosts.empty()) return std::nullopt;
    return fmt::format("{}", fmt::join(hosts, ";"));
}

// Rebuilds the user's own list from what was written and what is there now. With theirs a,b,
// written a,c and current c,d: a was written and is gone, so the user removed it; b was never
// written, so its absence means nothing and it stays; c is ours; d is the user's addition. The
// result is b,d.
std::vector<std::string> users_bypass(const std::vector<std::string>& theirs,
                                      const std::vector<std::string>& written,
                                      const std::vector<std::string>& current) {
    using Set = std::unordered_set<std::string_view>;
    const Set ours(written.begin(), written.end());
    const Set now(current.begin(), current.end());
    const Set had(theirs.begin(), theirs.end());
    std::vector<std::string> out;
    for (const auto& host : theirs)
        if (!ours.contains(host) || now.contains(host)) out.push_back(host);
    for (const auto& host : current)
        if (!ours.contains(host) && !had.contains(host)) out.push_back(host);
    return out;
}

// Carries the user's edits over to a fresh list. With fresh a,b, written a,c and current b,d,d: a
// was taken out by the user, b stays, and d is added once because the search covers what out
// already holds. The result is b,d.
std::vector<std::string> carried_bypass(const std::vector<std::string>& fresh,
                                        const std::vector<std::string>& written,
                                        const std::vector<std::string>& current) {
    using Set = std::unordered_set<std::string_view>;
    const Set ours(written.begin(), written.end());
    const Set now(current.begin(), current.end());
    std::vector<std::string> out;
    for (const auto& host : fresh)
        if (!ours.contains(host) || now.contains(host)) out.push_back(host);
    for (const auto& host : current)
        if (!ours.contains(host) && std::find(out.begin(), out.end(), host) == out.end()) out.push_back(host);
    return out;
}

// Sorts its own copies, so order does not matter but repeats do: a,a,b differs from a,b.
bool same_hosts(std::vector<std::string> a, std::vector<std::string> b) {
    std::ranges::sort(a);
    std::ranges::sort(b);
    return a == b;
}

}  // namespace kavrel::desktop_proxy
