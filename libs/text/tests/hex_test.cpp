#include "kavrel/text/hex.hpp"

#include <gtest/gtest.h>

#include <string>

namespace kavrel::text {
namespace {

TEST(Hex, TwoLowerCaseDigitsPerByteAndEachDigitsValue) {
    const unsigned char bytes[] = {0x00, 0x0f, 0xa0, 0xff, 0x5c};
    EXPECT_EQ(to_hex(bytes), "000fa0ff5c");
    EXPECT_EQ(to_hex(std::string_view("\x01\xfe"
                                      "A",
                                      3)),
              "01fe41");
    EXPECT_EQ(to_hex(std::string_view()), "");

    const std::pair<char, int> digits[] = {{'0', 0},  {'9', 9},  {'a', 10}, {'f', 15},   {'A', 10},
                                           {'F', 15}, {'g', -1}, {'G', -1}, {'/', -1},   {':', -1},
                                           {'`', -1}, {'@', -1}, {' ', -1}, {'\xff', -1}};
    for (auto [c, value] : digits) EXPECT_EQ(hex_digit_value(c), value) << c;
}

}  // namespace
}  // namespace kavrel::text
