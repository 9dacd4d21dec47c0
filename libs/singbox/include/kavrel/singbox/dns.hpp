#pragma once

#include <expected>
#include <string_view>

#include "kavrel/json/writer.hpp"
#include "kavrel/singbox/build_error.hpp"

namespace kavrel::singbox::dns {

// The engine's DNS server object for a remote DNS text: a bare address, address and port, or a URL of one of
// udp, tcp, tls, https, h3, quic. Errors are always InvalidRemoteDns.
std::expected<json::Doc, BuildError> remote_server(std::string_view text, std::string_view tag,
                                                   std::string_view detour);

}  // namespace kavrel::singbox::dns
