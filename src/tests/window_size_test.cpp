/*
 * Checks window_size against a table of work areas and display scales.
 */
#include "kavrel/shell/window_size.hpp"

#include <gtest/gtest.h>

namespace kavrel::shell {
namespace {

TEST(WindowSize, FromTheWorkArea) {
    struct Case {
        std::uint32_t w, h;
        double scale;
        WindowSize want;
    };
    // Sizes are in scaled units: 3840 at 2.0 counts as 1920 and gives the same width, 1574. The
    // smallest areas are filled whole.
    const Case cases[] = {
        {1920, 1040, 1.0, {1574, 894}},  {2560, 1400, 1.0, {1680, 1050}}, {3840, 2040, 2.0, {1574, 877}},
        {2560, 1392, 1.25, {1679, 958}}, {1366, 728, 1.0, {1120, 680}},   {1024, 728, 1.0, {1024, 680}},
        {800, 600, 1.0, {800, 600}},     {1280, 800, 2.0, {640, 400}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(window_size(c.w, c.h, c.scale), c.want) << c.w << "x" << c.h << " at " << c.scale;
}

}  // namespace
}  // namespace kavrel::shell
