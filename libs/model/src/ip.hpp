#pragma once

// The address grammars shared by the IP and domain parsers.

#include <array>
#include <cstdint>

#include "kavrel/model/ip.hpp"
#include "kavrel/model/routing.hpp"

namespace kavrel::model::ip {

// A network with the bits beyond the prefix cleared.
IpNet make_net(IpNet::Family family, const std::array<std::uint8_t, 16>& address, std::uint8_t prefix);

}  // namespace kavrel::model::ip
