/*
 * Pins down the UTF-8 functions of the JSON library with tables of byte strings and expected
 * results. Strict decoding and validation must agree on each row of the first table, and whatever
 * decodes must encode back to the same bytes. Where strict decoding gives nothing, the lossy
 * functions put U+FFFD instead. Trimming goes by whole characters, so ill-formed bytes at either
 * end stop it.
 */
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <utility>

#include "kavrel/json/utf8.hpp"

namespace kavrel::json {
namespace {

struct Case {
    // Built from a C string literal, so a row holding a NUL byte would be cut off there.
    std::string_view bytes;
    char32_t cp;  // 0 with len 0: refused
    std::size_t len;
};

TEST(Utf8, DecodesScalarsAndRefusesIllFormedSequences) {
    const Case cases[] = {
        {"a", U'a', 1},
        {"\xC3\xA9", U'\u00E9', 2},
        {"\xE2\x82\xAC", U'\u20AC', 3},
        {"\xF0\x9F\x98\x80", U'\U0001F600', 4},
        {"\xF4\x8F\xBF\xBF", U'\U0010FFFF', 4},
        {"\xEF\xBF\xBD", U'\uFFFD', 3},
        {"\xC0\x80", 0, 0},          // overlong
        {"\xC1\xBF", 0, 0},          // overlong
        {"\xE0\x9F\xBF", 0, 0},      // overlong
        {"\xF0\x8F\xBF\xBF", 0, 0},  // overlong
        {"\xED\xA0\x80", 0, 0},      // surrogate
        {"\xF4\x90\x80\x80", 0, 0},  // above U+10FFFF
        {"\xF5\x80\x80\x80", 0, 0},
        {"\x80", 0, 0},          // lone continuation byte
        {"\xE2\x82", 0, 0},      // truncated
        {"\xE2\x28\xA1", 0, 0},  // bad continuation byte
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(std::string(c.bytes)));
        auto got = decode_utf8(c.bytes, 0);
        EXPECT_EQ(valid_utf8(c.bytes), c.len != 0);
        if (c.len == 0) {
            EXPECT_FALSE(got);
            // A refused row has no character to compare, and got must not be read through when it
            // is empty.
            continue;
        }
        ASSERT_TRUE(got);
        EXPECT_EQ(got->cp, c.cp);
        EXPECT_EQ(got->len, c.len);
        std::string again;
        // Encoding must give back the same bytes: U+20AC becomes E2 82 AC again.
        append_utf8(again, c.cp);
        EXPECT_EQ(again, c.bytes);
    }
}

TEST(Utf8, ChecksEverySequenceOfAText) {
    EXPECT_TRUE(valid_utf8(""));
    EXPECT_TRUE(valid_utf8("xin chào \xF0\x9F\x98\x80"));
    // E0 opens a three-byte sequence, but "o" (0x6F) is no continuation byte.
    EXPECT_FALSE(valid_utf8("xin ch\xE0o"));
    EXPECT_FALSE(valid_utf8("ok\xF0\x9F\x98"));
    EXPECT_TRUE(decode_utf8("ab\xC3\xA9", 2));
    EXPECT_EQ(decode_utf8_lossy("ab\xC3\xA9", 2).cp, U'\u00E9');
    EXPECT_EQ(decode_utf8_lossy("\xE2\x82", 0).cp, U'\uFFFD');
    // One lossy step moves on by a single byte here, though lossy_utf8 turns the same two bytes
    // into one U+FFFD.
    EXPECT_EQ(decode_utf8_lossy("\xE2\x82", 0).len, 1u);
}

TEST(Utf8, LossyDecodingGivesOneReplacementPerMaximalSubpart) {
    auto r = [](int n) {
        std::string out;
        for (int i = 0; i < n; ++i) out += "\xEF\xBF\xBD";
        return out;
    };
    // A subpart ends before the first byte that cannot continue a valid character. After ED only
    // 80 to 9F may follow, so ED A0 80 falls into three parts, while F0 9F 98 is a valid beginning
    // and counts once. "a\x80" and "b" are separate literals because the hex escape would take the
    // b as another digit.
    const std::pair<std::string_view, std::string> cases[] = {
        {"", ""},
        {"xin chào", "xin chào"},
        {"a\x80"
         "b",
         "a" + r(1) + "b"},
        {"\xE2\x82", r(1)},          // a cut-off character: one
        {"\xE2\x82x", r(1) + "x"},   // cut off before another character
        {"\xF0\x9F\x98", r(1)},      // three of four bytes
        {"\xC0\x80", r(2)},          // overlong: no subpart
        {"\xED\xA0\x80", r(3)},      // surrogate
        {"\xF4\x90\x80\x80", r(4)},  // above U+10FFFF
        {"\xFF\xFE", r(2)},
        {"\xEF\xBF\xBD", r(1)},  // a real U+FFFD passes through
    };
    for (const auto& [bytes, want] : cases)
        EXPECT_EQ(lossy_utf8(bytes), want) << testing::PrintToString(std::string(bytes));
}

TEST(Utf8, TrimmingRemovesWhiteSpaceButNeverIllFormedBytes) {
    struct TrimCase {
        // "start" and "end" name the side that is trimmed, not the side that is kept.
        std::string_view text, both, start, end;
    };
    // In " \xA0" the last byte could end U+00A0 (C2 A0), but without its C2 it is no character, so
    // trimming the end removes nothing.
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
        EXPECT_EQ(trim_white_space(c.text), c.both);
        EXPECT_EQ(trim_white_space_start(c.text), c.start);
        EXPECT_EQ(trim_white_space_end(c.text), c.end);
    }
}

}  // namespace
}  // namespace kavrel::json
