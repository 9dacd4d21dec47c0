#pragma once

#include <cstdint>

#include "kavrel/json/writer.hpp"

namespace kavrel::firewall {

// Sets route.default_mark in a sing-box document so that every connection the engine opens itself carries
// the mark the kill switch lets out. Other members of the document stay as they are.
void mark_engine_traffic(json::Doc& document, std::uint32_t mark);

}  // namespace kavrel::firewall
