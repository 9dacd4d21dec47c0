#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kavrel/desktop_proxy/linux_system_proxy.hpp"
#include "kavrel/text/split.hpp"

// The Windows values in a desktop's terms: the proxy server text as the addresses of HTTP, HTTPS and SOCKS,
// the bypass list as its hosts. Shared by the GNOME and KDE mappings.
namespace kavrel::desktop_proxy {

struct ProxyServers {
    ProxyEndpoint http;
    ProxyEndpoint https;
    ProxyEndpoint socks;
    bool any() const { return !http.host.empty() || !https.host.empty() || !socks.host.empty(); }
};

// "host:port" serves HTTP and HTTPS; the per-scheme form "http=h:p;https=h:p;socks=h:p" sets each named one.
// What cannot be used is no address.
ProxyServers parse_proxy_server(const std::optional<std::string>& server);
// The other way: one "host:port" when HTTP and HTTPS agree and SOCKS is unset, else the per-scheme form;
// none without an address.
std::optional<std::string> proxy_server_text(const ProxyServers& servers);

// "host:port", "[v6]:port" read; a port from 1 to 65535.
std::optional<ProxyEndpoint> parse_endpoint(std::string_view text);

// The entries of a bypass list, trimmed, without empty items.
std::vector<std::string> bypass_hosts(const std::optional<std::string>& bypass);
// Hosts joined with ";", none when there are none.
std::optional<std::string> bypass_text(const std::vector<std::string>& hosts);

// The list a user leaves after editing ours while connected: `written` (ours, in place of their own `theirs`)
// became `current`. Their own entries, but those they took out while ours showed them too, then the entries
// they added; no entry of ours they did not have. Given back unchanged, it is `theirs`.
std::vector<std::string> users_bypass(const std::vector<std::string>& theirs,
                                      const std::vector<std::string>& written,
                                      const std::vector<std::string>& current);
// Our list written again over one the user edited while connected (a reconnect, another proxy): `fresh`
// without the entries they took out of `written`, then the entries they added to it, so that their edits
// stay in place. With `current` as written, it is `fresh`.
std::vector<std::string> carried_bypass(const std::vector<std::string>& fresh,
                                        const std::vector<std::string>& written,
                                        const std::vector<std::string>& current);
// Whether two lists hold the same entries, in any order.
bool same_hosts(std::vector<std::string> a, std::vector<std::string> b);

using text::split_each;

}  // namespace kavrel::desktop_proxy
