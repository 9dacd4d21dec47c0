#pragma once

#include <cstdint>

#include "kavrel/json/writer.hpp"

// The smallest engine set-up worth starting: a mixed inbound on loopback and a direct outbound.
namespace kavrel::testkit {

// A local-mode document: one mixed inbound on 127.0.0.1:port, a direct outbound.
json::Doc local_engine_doc(std::uint16_t port);

// True when a TCP connection to 127.0.0.1:port is accepted.
bool loopback_accepts(std::uint16_t port);

}  // namespace kavrel::testkit
