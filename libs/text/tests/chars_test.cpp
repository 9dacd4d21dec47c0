#include "kavrel/text/chars.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "kavrel/text/utf8.hpp"

namespace kavrel::text {
namespace {

// Counting, taking and cutting agree on what a character is: a scalar value, or one byte that is not
// well-formed (it reads as one U+FFFD), so a stray byte is never merged into its neighbours or dropped.
TEST(Chars, CountTakeAndCutAgree) {
    struct Case {
        const char* name;
        std::string text;
        std::size_t count;
        std::size_t n;
        std::string taken;
        std::string cut;
    };
    const Case cases[] = {
        {"empty", "", 0, 3, "", ""},
        {"ascii shorter", "ab", 2, 5, "ab", "ab"},
        {"ascii exact", "abc", 3, 3, "abc", "abc"},
        {"ascii longer", "abcd", 4, 3, "abc", "ab\u2026"},
        {"nothing", "abc", 3, 0, "", ""},
        {"two-byte letters", "ăâê", 3, 2, "ăâ", "ă\u2026"},
        {"accented letters", "Việt Nam", 8, 3, "Việ", "Vi\u2026"},
        {"three-byte letters", "ệệệ", 3, 2, "ệệ", "ệ\u2026"},
        {"four-byte character", "😀x", 2, 1, "😀", "\u2026"},
        {"letters of five", "ààààà", 5, 4, "àààà", "ààà\u2026"},
        {"121 to 120", std::string(121, 'x'), 121, 120, std::string(120, 'x'),
         std::string(119, 'x') + "\u2026"},
        // Stray continuation bytes: one character each (they show as one U+FFFD each).
        {"lone continuation bytes", "\x80\x80\x80\x80", 4, 3, "\x80\x80\x80", "\x80\x80\u2026"},
        // A cut-off character: each of its bytes is one character.
        {"cut-off character", "a\xE2\x82", 3, 2, "a\xE2", "a\u2026"},
        {"Latin-1 byte inside", "caf\xE9!", 5, 4, "caf\xE9", "caf\u2026"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(char_count(c.text), c.count);
        EXPECT_EQ(take_chars(c.text, c.n), c.taken);
        EXPECT_EQ(cut_chars(c.text, c.n), c.cut);
    }
}

// A byte limit ends between characters: a character that does not fit is left out whole, a stray byte is a
// character of its own.
TEST(Chars, TakeBytesNeverSplitsACharacter) {
    struct Case {
        std::string text;
        std::size_t n;
        std::string taken;
    };
    const Case cases[] = {
        {"abc", 5, "abc"},
        {"abc", 3, "abc"},
        {"abc", 2, "ab"},
        {"aệ", 3, "a"},
        {"aệ", 4, "aệ"},
        {"😀😀", 7, "😀"},
        {"ab", 0, ""},
        {"\x80\x80\x80", 2, "\x80\x80"},
        {"a\xE2\x82"
         "b",
         2, "a\xE2"},
        {"a\xE2\x82"
         "b",
         3, "a\xE2\x82"},
        {"\x80\x80\x80\x80\x80\x80", 5, "\x80\x80\x80\x80\x80"},
        {"ab\xF0\x9F\x98\x80\x80\x80", 5, "ab"},
        {"ab\xF0\x9F\x98\x80\x80\x80", 6, "ab\xF0\x9F\x98\x80"},
        {"ab\xF0\x9F\x98\x80\x80\x80", 7, "ab\xF0\x9F\x98\x80\x80"},
    };
    for (const auto& c : cases) EXPECT_EQ(take_bytes(c.text, c.n), c.taken) << c.text << " " << c.n;

    // Every cut of a text mixing whole, cut-off and stray sequences ends where a walk from the start would.
    const std::string mixed = "a\xC3\xA9\x80\x80\xE2\x82\xAC\xE2\x82z\xF0\x9F\x98\x80\xBF\xF0\x9F\xC3\xA9";
    for (std::size_t n = 0; n <= mixed.size(); ++n) {
        std::size_t walked = 0;
        for (std::size_t i = 0; i < mixed.size();) {
            next_char(mixed, i);
            if (i > n) break;
            walked = i;
        }
        EXPECT_EQ(take_bytes(mixed, n).size(), walked) << n;
    }
}

}  // namespace
}  // namespace kavrel::text
