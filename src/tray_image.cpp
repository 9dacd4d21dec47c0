/*
 * Draws the tray picture for a connection state, pixel by pixel, on a transparent ground. Each
 * pixel takes its layers in a fixed order: blue mark, white chevron, white ring, coloured dot. A
 * later layer covers the earlier ones, so the order of the blend calls matters.
 */
#include "tray_image.hpp"

#include <algorithm>
#include <cmath>

namespace kavrel::shell {

namespace {

struct Rgb {
    std::uint8_t r, g, b;
};

Rgb dot_colour(core::ConnState state) {
    switch (state) {
        case core::ConnState::Disconnected:
            return {0x94, 0xA3, 0xB8};
        case core::ConnState::Connecting:
        case core::ConnState::Reconnecting:
            return {0xEA, 0xB3, 0x08};
        case core::ConnState::Connected:
            return {0x16, 0xA3, 0x4A};
        case core::ConnState::Error:
            return {0xDC, 0x26, 0x26};
    }
    // Reached only by a value outside the enumerators.
    return {0, 0, 0};
}

// Coverage of a disc at a pixel, softened over one pixel at its edge.
double disc(double x, double y, double cx, double cy, double r) {
    double d = std::hypot(x + 0.5 - cx, y + 0.5 - cy);
    return std::clamp(r - d + 0.5, 0.0, 1.0);
}

// Source-over blending with colour not premultiplied by alpha. The early return also keeps the
// division by out from being 0 / 0 on a transparent pixel.
void blend(std::uint8_t* px, Rgb c, double a) {
    if (a <= 0) return;
    double under = px[3] / 255.0;
    double out = a + under * (1 - a);
    auto mix = [&](std::uint8_t top, std::uint8_t bottom) {
        return static_cast<std::uint8_t>(std::lround((top * a + bottom * under * (1 - a)) / out));
    };
    px[0] = mix(c.r, px[0]);
    px[1] = mix(c.g, px[1]);
    px[2] = mix(c.b, px[2]);
    px[3] = static_cast<std::uint8_t>(std::lround(out * 255));
}

}  // namespace

TrayImage tray_image(core::ConnState state) {
    TrayImage img(kTrayImageSize * kTrayImageSize * 4, 0);
    const Rgb mark{0x25, 0x63, 0xEB};
    const Rgb white{0xFF, 0xFF, 0xFF};
    for (int y = 0; y < kTrayImageSize; ++y) {
        for (int x = 0; x < kTrayImageSize; ++x) {
            std::uint8_t* px = &img[(y * kTrayImageSize + x) * 4];
            // The mark: a rounded square with a white chevron, in the upper left.
            double sq = (x >= 1 && x < 23 && y >= 1 && y < 23) ? 1.0 : 0.0;
            // Only the 3x3 corner blocks are rounded; a disc of radius 3.5 around 4.5 touches the
            // square's edge at 1.
            if (sq > 0 && (x < 4 || x > 19) && (y < 4 || y > 19)) {
                double cx = x < 4 ? 4.5 : 19.5, cy = y < 4 ? 4.5 : 19.5;
                sq = disc(x, y, cx, cy, 3.5);
            }
            blend(px, mark, sq);
            bool stem = x >= 6 && x < 9 && y >= 6 && y < 18;
            // Two diagonals opening from (9, 12), up to three pixels wide: row 7 covers x 13 to
            // 15.
            bool arm = std::abs((x - 9) - std::abs(y - 12)) <= 1 && x >= 9 && x < 17 && y >= 5 && y < 19;
            if (sq > 0.5 && (stem || arm)) blend(px, white, 1.0);
            // The status dot, ringed in white, in the lower right quarter.
            blend(px, white, disc(x, y, 24, 24, 8));
            // The smaller radius leaves 1.5 pixels of the white disc as the ring.
            blend(px, dot_colour(state), disc(x, y, 24, 24, 6.5));
        }
    }
    return img;
}

}  // namespace kavrel::shell
