#include "kavrel/text/ascii.hpp"

#include <gtest/gtest.h>
#include <unicode/uchar.h>

#include <string>
#include <string_view>

#include "kavrel/text/control.hpp"

namespace kavrel::text {
namespace {

// Only A to Z change: non-ASCII letters keep their case and their bytes, so a key built from a lower-cased
// text (a proxy's server in its stored hash) is the same whichever copy built it.
TEST(Ascii, LowerCasesOnlyAsciiLetters) {
    struct Case {
        std::string_view text, lower;
    };
    const Case cases[] = {
        {"", ""},
        {"Example.COM", "example.com"},
        {"@AZ[`az{", "@az[`az{"},  // the neighbours of both letter ranges stay
        {"2001:DB8::1", "2001:db8::1"},
        {"HÖST.de", "hÖst.de"},
        {"ÀÉ İ", "ÀÉ İ"},  // full lower-casing would change these
        {"\xC3\x84X\x80\xFF", "\xC3\x84x\x80\xFF"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ascii_lower(c.text), c.lower) << c.text;
        EXPECT_TRUE(iequals(c.text, c.lower)) << c.text;
    }
    for (int b = 0; b < 256; ++b) {
        char c = static_cast<char>(b);
        char expected = b >= 'A' && b <= 'Z' ? static_cast<char>(b + 32) : c;
        EXPECT_EQ(ascii_lower(c), expected) << b;
    }
}

TEST(Ascii, UpperCasesOnlyAsciiLetters) {
    struct Case {
        std::string_view text, upper;
    };
    const Case cases[] = {
        {"", ""},
        {"vn", "VN"},
        {"@AZ[`az{", "@AZ[`AZ{"},  // the neighbours of both letter ranges stay
        {"höst", "HöST"},          // non-ASCII letters keep their case and bytes
        {"\xC3\xA4x\x80\xFF", "\xC3\xA4X\x80\xFF"},
    };
    for (const auto& c : cases) EXPECT_EQ(ascii_upper(c.text), c.upper) << c.text;
    for (int b = 0; b < 256; ++b) {
        char c = static_cast<char>(b);
        char expected = b >= 'a' && b <= 'z' ? static_cast<char>(b - 32) : c;
        EXPECT_EQ(ascii_upper(c), expected) << b;
    }
}

TEST(Ascii, ComparesIgnoringAsciiCaseOnly) {
    struct Case {
        std::string_view a, b;
        bool equal, starts;  // a equals b; a starts with b
    };
    const Case cases[] = {
        {"", "", true, true},
        {"KDE", "kde", true, true},
        {"kde", "KDE", true, true},
        {"none", "None", true, true},
        {"HTTPS://x", "https://", false, true},
        {"Https:/", "https://", false, false},  // shorter than the prefix
        {"http://x", "https://", false, false},
        {"Ö", "ö", false, false},  // non-ASCII letters compare as bytes
        {"@", "`", false, false},  // 0x40 and 0x60 differ by the case bit but are no letters
        {"[", "{", false, false},
        {"tel:123", "TEL:", false, true},
        {"salamandeR", "salamander", true, true},
        {"salamanders", "salamander", false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.a) + " / " + std::string(c.b));
        EXPECT_EQ(iequals(c.a, c.b), c.equal);
        EXPECT_EQ(iequals(c.b, c.a), c.equal);
        EXPECT_EQ(starts_with_nocase(c.a, c.b), c.starts);
    }
}

// The list is Unicode's control characters (general category Cc), character for character.
TEST(Control, IsExactlyTheUnicodeCategory) {
    for (char32_t c = 0; c <= 0x10FFFF; ++c) {
        if (c >= 0xD800 && c <= 0xDFFF) continue;
        ASSERT_EQ(is_control(c), u_charType(static_cast<UChar32>(c)) == U_CONTROL_CHAR)
            << std::hex << static_cast<std::uint32_t>(c);
    }
}

}  // namespace
}  // namespace kavrel::text
