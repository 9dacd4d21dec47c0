#pragma once

#include <cstdint>
#include <vector>

#include "kavrel/core/state.hpp"

// The tray's pictures: the logo mark with a status dot in the colour of the connection state.
namespace kavrel::shell {

// 32×32 RGBA, rows top to bottom.
using TrayImage = std::vector<std::uint8_t>;
inline constexpr int kTrayImageSize = 32;
// The image of a state (reconnecting shares the connecting image).
TrayImage tray_image(core::ConnState state);

}  // namespace kavrel::shell
