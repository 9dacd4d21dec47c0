/*
 * Table tests for place_popup, which places a drop-down list against an anchor box within given
 * bounds and reports its box, the number of rows shown and whether it went above. The expected
 * heights follow one sum: rows times row height plus the frame once, so 20 rows of 20 with a frame
 * of 2 make 402. The first test walks the choices of side, width and row count; the second repeats
 * them where the bounds do not start at zero.
 */
#include "kavrel/shell/popup_place.hpp"

#include <gtest/gtest.h>

namespace kavrel::shell {
namespace {

TEST(PopupPlace, BelowAboveAndInsideTheBounds) {
    // A 1000x800 area from (0, 0); rows of 20 with a frame of 2; the drop-down 200x30.
    const Box screen{0, 0, 1000, 800};
    struct Case {
        const char* what;
        Box anchor;
        int width, max_width, entries;
        PopupPlace want;
    };
    // At y 380 the anchor ends at 410 and leaves 390 below, which holds (390 - 2) / 20 = 19 rows
    // against 18 above. At y 400 the numbers turn round: 18 below, 19 above, and the top is 400 -
    // 382 = 18.
    const Case cases[] = {
        {"room below: 20 entries below",
         {100, 100, 200, 30},
         150,
         1000,
         10'000,
         {{100, 130, 200, 402}, 20, false}},
        {"few entries: only they", {100, 100, 200, 30}, 150, 1000, 3, {{100, 130, 200, 62}, 3, false}},
        {"near the bottom: above", {100, 700, 200, 30}, 150, 1000, 10'000, {{100, 298, 200, 402}, 20, true}},
        {"three fit below: below", {100, 700, 200, 30}, 150, 1000, 3, {{100, 730, 200, 62}, 3, false}},
        {"two of three fit below: above", {100, 720, 200, 30}, 150, 1000, 3, {{100, 658, 200, 62}, 3, true}},
        {"20 fit neither side: the side with more",
         {100, 380, 200, 30},
         150,
         1000,
         10'000,
         {{100, 410, 200, 382}, 19, false}},
        {"20 fit neither side, more above",
         {100, 400, 200, 30},
         150,
         1000,
         10'000,
         {{100, 18, 200, 382}, 19, true}},
        {"long entries: wider than the drop-down",
         {100, 100, 200, 30},
         560,
         1000,
         50,
         {{100, 130, 560, 402}, 20, false}},
        {"near the right edge: slid left",
         {850, 100, 120, 30},
         560,
         1000,
         50,
         {{440, 130, 560, 402}, 20, false}},
        {"wider than the screen: the screen's width",
         {850, 100, 120, 30},
         5000,
         1000,
         50,
         {{0, 130, 1000, 402}, 20, false}},
        {"off the left edge: slid right", {-40, 100, 120, 30}, 100, 1000, 5, {{0, 130, 120, 102}, 5, false}},
        {"no room at all: one entry below",
         {100, -10, 200, 820},
         100,
         1000,
         5,
         {{100, 810, 200, 22}, 1, false}},
    };
    for (const auto& c : cases) {
        const PopupPlace got = place_popup({.anchor = c.anchor,
                                            .bounds = screen,
                                            .width = c.width,
                                            .max_width = c.max_width,
                                            .row_height = 20,
                                            .frame = 2,
                                            .entries = c.entries,
                                            .most_shown = 20});
        EXPECT_EQ(got.box, c.want.box) << c.what;
        EXPECT_EQ(got.shown, c.want.shown) << c.what;
        EXPECT_EQ(got.above, c.want.above) << c.what;
    }
}

TEST(PopupPlace, BoundsAwayFromTheOrigin) {
    // The part of a window known to be on the screen, 600x400 at (30, 60): the list stays in it, and is at
    // most max_width wide.
    const Box bounds{30, 60, 600, 400};
    // The width of 700 is cut to 600, which pushes x from 500 to 30. Below the anchor are 460 -
    // 430 = 30, room for one row; above are 400 - 60 = 340, room for 16, so the top is 400 - 322 =
    // 78.
    const PopupPlace got = place_popup({.anchor = {500, 400, 100, 30},
                                        .bounds = bounds,
                                        .width = 700,
                                        .max_width = 600,
                                        .row_height = 20,
                                        .frame = 2,
                                        .entries = 100});
    EXPECT_EQ(got.box, (Box{30, 78, 600, 322}));
    EXPECT_EQ(got.shown, 16);
    EXPECT_TRUE(got.above);
}

}  // namespace
}  // namespace kavrel::shell
