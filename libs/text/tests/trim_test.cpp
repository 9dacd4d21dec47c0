/*
 * Compares the white space test with ICU over the whole code point range, then runs the trimming
 * functions on tables of UTF-8 byte strings. The tables pair each input with the exact bytes
 * expected back, since damaged or invisible characters must survive untouched. The last test
 * covers the optional forms, where a result with nothing left becomes none instead of an empty
 * string.
 */
#include "kavrel/text/trim.hpp"

#include <gtest/gtest.h>
#include <unicode/uchar.h>

#include <string>
#include <string_view>

#include "kavrel/text/utf8.hpp"

namespace kavrel::text {
namespace {

// The list is Unicode's White_Space property, character for character.
TEST(WhiteSpace, IsExactlyTheUnicodeProperty) {
    for (char32_t c = 0; c <= 0x10FFFF; ++c) {
        // Surrogates are not characters and have no well-formed UTF-8 encoding, so they are left
        // out of the comparison.
        if (c >= 0xD800 && c <= 0xDFFF) continue;
        // The assertion ends the test at the first mismatch, so a wrong range does not print a
        // failure for every code point in it.
        ASSERT_EQ(is_white_space(c),
                  static_cast<bool>(u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_WHITE_SPACE)))
            << std::hex << static_cast<std::uint32_t>(c);
    }
}

TEST(Trim, RemovesWhiteSpaceButNeverIllFormedBytes) {
    struct TrimCase {
        std::string_view text, both, start, end;
    };
    // The start and end columns name the side that is trimmed: " a b " gives "a b " for start and
    // " a b" for end. The kept letter is x because a hex escape takes in every hex digit that
    // follows it, so an "a" right after \x80 would change the byte.
    const TrimCase cases[] = {
        {"", "", "", ""},
        {" \t\n", "", "", ""},
        {" a b ", "a b", "a b ", " a b"},
        {"\xC2\xA0\xE3\x80\x80x\xE2\x80\xA8", "x", "x\xE2\x80\xA8", "\xC2\xA0\xE3\x80\x80x"},
        {"\xE2\x80\x8Bx", "\xE2\x80\x8Bx", "\xE2\x80\x8Bx",
         "\xE2\x80\x8Bx"},                                         // zero width space is not White_Space
        {" \xA0", "\xA0", "\xA0", " \xA0"},                        // a lone continuation byte stays
        {"\xC0\xA0 x", "\xC0\xA0 x", "\xC0\xA0 x", "\xC0\xA0 x"},  // an overlong space is no space
        {"x \xC2", "x \xC2", "x \xC2", "x \xC2"},                  // a cut-off character at the end stays
        {"\x85x", "\x85x", "\x85x", "\x85x"},                      // U+0085 only as two bytes
        {"\xC2\x85x\xC2\x85", "x", "x\xC2\x85", "\xC2\x85x"},
        {"\t\xE3\x80\x80 x \xE3\x80\x80\t", "x", "x \xE3\x80\x80\t", "\t\xE3\x80\x80 x"},  // mixed runs
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(std::string(c.text)));
        EXPECT_EQ(trim(c.text), c.both);
        EXPECT_EQ(trim_start(c.text), c.start);
        EXPECT_EQ(trim_end(c.text), c.end);
    }
}

TEST(Trim, EveryWhiteSpaceCharacterAndNothingElse) {
    std::string all;
    for (char32_t c : {0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x20, 0x85, 0xA0, 0x1680, 0x2000, 0x2005, 0x200A, 0x2028,
                       0x2029, 0x202F, 0x205F, 0x3000})
        append_utf8(all, c);
    EXPECT_EQ(trim(all + "x" + all), "x");
    // U+3000, appended last, takes three bytes (E3 80 80), so the last three bytes are one whole
    // character. Keep a three-byte character at the end of the list.
    EXPECT_TRUE(has_white_space("a" + all.substr(all.size() - 3) + "b"));
    // Separators an ASCII-minded trim would take, and invisible characters, are not white space.
    for (std::string_view other : {"\x1C", "\x1F", "\xE2\x80\x8B", "\xE1\xA0\x8E", "\xEF\xBB\xBF"}) {
        std::string text = std::string(other) + "x" + std::string(other);
        EXPECT_EQ(trim(text), text);
        EXPECT_FALSE(has_white_space(text));
    }
}

TEST(Trim, OptionalTextsToNoneOrACharacterLimit) {
    std::string letters;
    for (int i = 0; i < 130; ++i) letters += "ệ";
    struct Case {
        const char* name;
        std::optional<std::string> text;
        std::size_t n;
        std::optional<std::string> trimmed, cut;
    };
    // The limit counts characters, not bytes: each letter of the long text takes three bytes, so
    // 128 of them are 384 bytes. Blanks go before the cut and not again after it, which is why a
    // limit of 4 turns "ệệệ ệ" into "ệệệ " with its blank.
    const Case cases[] = {
        {"absent", std::nullopt, 5, std::nullopt, std::nullopt},
        {"blanks", "\u3000 \t", 5, std::nullopt, std::nullopt},
        {"cut leaves an inner blank at the end", "  ệệệ ệ  ", 4, "ệệệ ệ", "ệệệ "},
        {"Unicode blanks", "\u00a0abc\u2029", 128, "abc", "abc"},
        {"130 letters to 128", letters, 128, letters, letters.substr(0, 128 * 3)},
        {"nothing kept", "abc", 0, "abc", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(trimmed_or_none(c.text), c.trimmed);
        EXPECT_EQ(trim_to_chars(c.text, c.n), c.cut);
    }
}

}  // namespace
}  // namespace kavrel::text
