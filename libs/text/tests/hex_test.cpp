/*
 * Checks the hexadecimal functions against fixed pairs of bytes and text. Each pair is run through
 * encoding, decoding and appending, so the three must agree with one another; single digits and
 * malformed texts follow.
 */
#include "kavrel/text/hex.hpp"

#include <gtest/gtest.h>

#include <string>

namespace kavrel::text {
namespace {

TEST(Hex, TwoDigitsPerByteInEitherCaseAndEachDigitsValue) {
    // 0x00 and 0x0f would show a dropped leading zero, 0xa0 and 0x0f swapped digits, and 0xff a
    // sign-extended byte.
    const unsigned char bytes[] = {0x00, 0x0f, 0xa0, 0xff, 0x5c, 0xbd};
    struct Case {
        HexCase letters;
        std::string bytes, text;
    };
    const Case cases[] = {
        {HexCase::lower, "", ""},
        {HexCase::lower, std::string(reinterpret_cast<const char*>(bytes), sizeof bytes), "000fa0ff5cbd"},
        {HexCase::upper, std::string(reinterpret_cast<const char*>(bytes), sizeof bytes), "000FA0FF5CBD"},
        {HexCase::lower,
         std::string("\x01\xfe"
                     "A",
                     3),
         "01fe41"},
        {HexCase::upper,
         std::string("\x01\xfe"
                     "A",
                     3),
         "01FE41"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(to_hex(c.bytes, c.letters), c.text) << c.text;
        EXPECT_EQ(from_hex(c.text), c.bytes) << c.text;
        // Starting from a non-empty string shows that append_hex adds to what is there instead of
        // replacing it.
        std::string appended = "%";
        for (char b : c.bytes) append_hex(appended, static_cast<unsigned char>(b), c.letters);
        EXPECT_EQ(appended, "%" + c.text);
    }
    // The array goes to the span overload, while the cases above use the string_view one.
    EXPECT_EQ(to_hex(bytes), "000fa0ff5cbd");

    // Besides the ends of each digit range, this takes the characters just outside them, such as
    // "/" and ":" around 0 to 9.
    const std::pair<char, int> digits[] = {{'0', 0},  {'9', 9},  {'a', 10}, {'f', 15},   {'A', 10},
                                           {'F', 15}, {'g', -1}, {'G', -1}, {'/', -1},   {':', -1},
                                           {'`', -1}, {'@', -1}, {' ', -1}, {'\xff', -1}};
    for (auto [c, value] : digits) EXPECT_EQ(hex_digit_value(c), value) << c;

    EXPECT_EQ(from_hex("aB0f"), std::string("\xab\x0f", 2)) << "digits of both cases at once";
    // "a" and "abc" fail for their odd length; the others have an even length and fail at a
    // character that is no digit.
    for (std::string_view bad : {"a", "abc", "0g", "g0", "0 ", " 0", "0x0f", "-1"})
        EXPECT_EQ(from_hex(bad), std::nullopt) << bad;
}

}  // namespace
}  // namespace kavrel::text
