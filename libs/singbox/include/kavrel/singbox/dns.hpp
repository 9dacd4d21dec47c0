#pragma once

#include <expected>
#include <string_view>

#include "kavrel/json/writer.hpp"
#include "kavrel/model/dns_choice.hpp"
#include "kavrel/singbox/build_error.hpp"

namespace kavrel::singbox::dns {

// The DNS-over-HTTPS resolver used when nothing else is chosen (Cloudflare).
inline constexpr std::string_view kDefaultRemote = "https://1.1.1.1/dns-query";

// The DNS-over-HTTPS URL of a resolver choice.
std::string_view url_of(model::DnsChoice choice);

// The engine's DNS server object for a remote DNS text: a bare address, address and port, or a URL of one of
// udp, tcp, tls, https, h3, quic. Errors are always InvalidRemoteDns.
std::expected<json::Doc, BuildError> remote_server(std::string_view text, std::string_view tag,
                                                   std::string_view detour);

}  // namespace kavrel::singbox::dns
