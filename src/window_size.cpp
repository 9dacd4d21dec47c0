#include "kavrel/shell/window_size.hpp"

#include <algorithm>
#include <cmath>

namespace kavrel::shell {

WindowSize window_size(std::uint32_t width, std::uint32_t height, double scale) {
    const double wl = width / scale;
    const double hl = height / scale;
    // The clamp comes first so that a work area below the floor still bounds the window.
    const double w = std::min(std::clamp(wl * 0.82, 1040.0, 1680.0), wl);
    const double h = std::min(std::clamp(hl * 0.86, 680.0, 1050.0), hl);
    return {static_cast<int>(std::round(w)), static_cast<int>(std::round(h))};
}

}  // namespace kavrel::shell
