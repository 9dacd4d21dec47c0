#pragma once

#include <cstdint>

namespace kavrel::shell {

struct WindowSize {
    int width = 0;
    int height = 0;
    bool operator==(const WindowSize&) const = default;
};

// The main window's size in logical pixels for a monitor work area of width by height physical pixels at
// scale: 82 % by 86 % of the logical area, kept within 1040..1680 by 680..1050, and never beyond the area.
WindowSize window_size(std::uint32_t width, std::uint32_t height, double scale);

}  // namespace kavrel::shell
