/*
 * Tests how raw engine output becomes kept lines: bytes are decoded, split at line ends, masked,
 * cut to length and stored in a ring. Tables feed text to the decoder, the splitter and the
 * buffer's tail one at a time. The later tests join these steps, because a secret may straddle the
 * cut or a line end, and in the second case a line already stored has to be masked afterwards.
 */
#include <gtest/gtest.h>

#include "kavrel/runner/output_lines.hpp"
#include "kavrel/text/chars.hpp"
#include "kavrel/text/utf8.hpp"

namespace kavrel::runner {
namespace {

struct DecodeCase {
    // Becomes the end of the test's name, so it must be unique in its table and hold only letters,
    // digits or underscores.
    std::string name;
    std::string in;
    std::string out;
};

class DecodeLossy : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(DecodeLossy, ReplacesEachIllFormedPart) {
    EXPECT_EQ(text::lossy_utf8(GetParam().in), GetParam().out);
}

// U+FFFD, the replacement character, in UTF-8.
const std::string R = "\xEF\xBF\xBD";

// A valid start of a character that breaks off gives one mark: E1 80 before "z" becomes a single
// R. Bytes that cannot form such a start give one each, so the surrogate ED A0 80 becomes three,
// as A0 may not follow ED.
INSTANTIATE_TEST_SUITE_P(Cases, DecodeLossy,
                         ::testing::Values(DecodeCase{"Ascii", "abc", "abc"},
                                           DecodeCase{"Vietnamese", "tiếng Việt", "tiếng Việt"},
                                           DecodeCase{"FourByte", "\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
                                           DecodeCase{"LoneContinuation", "a\x80z", "a" + R + "z"},
                                           DecodeCase{"TruncatedThree", "\xE1\x80z", R + "z"},
                                           DecodeCase{"TruncatedAtEnd", "ok\xF0\x9F\x98", "ok" + R},
                                           DecodeCase{"Overlong", "\xC0\xAF", R + R},
                                           DecodeCase{"Surrogate", "\xED\xA0\x80", R + R + R},
                                           DecodeCase{"AboveMax", "\xF4\x90\x80\x80", R + R + R + R},
                                           DecodeCase{"Latin1Byte", "caf\xE9!", "caf" + R + "!"}),
                         [](const auto& info) { return info.param.name; });

struct SplitCase {
    std::string name;
    // Each chunk is fed by its own call, as one read from a pipe would be.
    std::vector<std::string> chunks;
    std::vector<std::string> lines;
};

class Splitter : public ::testing::TestWithParam<SplitCase> {};

TEST_P(Splitter, CutsLinesAcrossChunks) {
    // Built without secrets, so these cases show splitting and decoding alone.
    LineSplitter s;
    std::vector<std::string> got;
    auto emit = [&](std::string l) { got.push_back(std::move(l)); };
    for (const auto& c : GetParam().chunks) s.feed(c, emit);
    s.finish(emit);
    EXPECT_EQ(got, GetParam().lines);
}

// One '\r' is dropped, and only when a '\n' follows it: "a\r\r\n" gives "a\r", and an unfinished
// "b\r" keeps its own. The state must carry over between chunks, since a "\r\n" or a character may
// be split there. A line past 2000 characters loses its rest, which does not turn into a further
// line.
INSTANTIATE_TEST_SUITE_P(
    Cases, Splitter,
    ::testing::Values(
        SplitCase{"Simple", {"a\nb\n"}, {"a", "b"}}, SplitCase{"LastWithoutEnd", {"a\nb"}, {"a", "b"}},
        SplitCase{"CrLf", {"a\r\nb\r\n"}, {"a", "b"}}, SplitCase{"OnlyOneCrDropped", {"a\r\r\n"}, {"a\r"}},
        SplitCase{"CrLfSplitAcrossChunks", {"a\r", "\nb"}, {"a", "b"}},
        SplitCase{"UnfinishedLastLineKeepsItsCr", {"a\nb\r"}, {"a", "b\r"}},
        SplitCase{"EmptyLines", {"\n\n"}, {"", ""}},
        SplitCase{"CharacterSplitAcrossChunks", {"ti\xE1\xBA", "\xBFng\n"}, {"tiếng"}},
        SplitCase{"InvalidBytesReplaced", {"bad \xFF\xFE line\nnext\n"}, {"bad " + R + R + " line", "next"}},
        SplitCase{"LongLineCut", {std::string(2500, 'x') + "\n"}, {std::string(2000, 'x')}},
        SplitCase{"LongMultiByteLineCut",
                  {[] {
                      // 2100 characters of two bytes each, 4200 bytes: the limit counts
                      // characters, so 2000 of them stay. The "z" after the line end shows that
                      // the next line starts afresh.
                      std::string s;
                      for (int i = 0; i < 2100; ++i) s += "ă";
                      return s + "\nz";
                  }()},
                  {[] {
                       std::string s;
                       for (int i = 0; i < 2000; ++i) s += "ă";
                       return s;
                   }(),
                   "z"}},
        SplitCase{"HugeLineInSmallChunks",
                  std::vector<std::string>(100, std::string(1000, 'y')),
                  {std::string(2000, 'y')}}),
    [](const auto& info) { return info.param.name; });

TEST(LineBuffer, KeepsTheLast300Lines) {
    LineBuffer b;
    for (int i = 1; i <= 301; ++i) b.push("line " + std::to_string(i));
    auto lines = b.lines();
    ASSERT_EQ(lines.size(), 300u);
    EXPECT_EQ(lines.front(), "line 2");
    EXPECT_EQ(lines.back(), "line 301");
}

struct TailCase {
    int lines;
    std::size_t n;
    std::string tail;
};

class Tail : public ::testing::TestWithParam<TailCase> {};

TEST_P(Tail, JoinsTheLastLines) {
    LineBuffer b;
    for (int i = 1; i <= GetParam().lines; ++i) b.push("l" + std::to_string(i));
    EXPECT_EQ(b.tail(GetParam().n), GetParam().tail);
}

// Asking for 0 lines starts past the last one and gives nothing, and asking for more than there
// are gives them all. With 7 lines and n = 5 the start is index 2, which is "l3".
INSTANTIATE_TEST_SUITE_P(Cases, Tail,
                         ::testing::Values(TailCase{3, 0, ""}, TailCase{0, 5, ""},
                                           TailCase{3, 10, "l1 | l2 | l3"},
                                           TailCase{7, 5, "l3 | l4 | l5 | l6 | l7"}, TailCase{1, 1, "l1"}));

// A line is masked before it is cut to its 2000 characters, wherever the cut falls in a secret. Past the
// bytes a line may keep (characters of four bytes before the secret), the rest is dropped unread: a secret
// that this cut splits is masked as far as it was read.
TEST(Splitter, MasksSecretsBeforeTheCut) {
    const std::string secret = "yAup8SN+mJEFao15oed8vzBId+xv2aVTQvLJtJ7mBbs=";  // holds no "x" and no emoji
    const std::string emoji = "\xF0\x9F\x98\x80";
    for (const std::string& filler : {std::string("x"), emoji}) {
        // Moves the secret across the cut one character at a time. It has 44 characters, so the
        // first position, 1955, ends it at 1999, just inside the 2000, and the last, 2001, puts it
        // wholly beyond.
        for (std::size_t at = kLongestLine - secret.size() - 1; at <= kLongestLine + 1; ++at) {
            SCOPED_TRACE(::testing::Message() << filler << " x " << at);
            std::string before;
            for (std::size_t i = 0; i < at; ++i) before += filler;
            LineSplitter s({secret});
            std::vector<std::string> got;
            // The filler after the secret makes the line longer than the limit at every position,
            // even once the secret has shrunk to "***".
            s.feed(before + secret + before + "\n", [&](std::string l) { got.push_back(std::move(l)); });
            ASSERT_EQ(got.size(), 1u);
            // Looks for the secret's first character, "y", which neither filler nor the mask
            // contains, so finding it means that the secret's beginning was shown.
            EXPECT_EQ(got[0].find(secret.substr(0, 1)), std::string::npos) << "no part of the secret";
            // Compares only the beginning, because filler may follow the mask when the mask ends
            // before the cut.
            EXPECT_TRUE(got[0].starts_with(text::take_chars(before + "***", kLongestLine)));
            // Taking 2000 characters changes nothing only if the line has no more than that.
            EXPECT_EQ(text::take_chars(got[0], kLongestLine).size(), got[0].size());
        }
    }
}

}  // namespace
}  // namespace kavrel::runner

namespace kavrel::runner {
namespace {

// A short secret the engine broke over two lines or more is masked on each, in the lines as the buffer joins
// them; words that only begin like it, and lines with none of it between its parts, stay.
TEST(Splitter, ShortSecretOverLinesIsMaskedOnEach) {
    struct Case {
        std::string printed, tail;
    };
    // Matching respects letter case, so "hun" and "t3r" stay. An empty line between the parts also
    // breaks the match. In the six-line case each line holds a single character of the secret, and
    // all six are masked.
    const Case cases[] = {
        {"auth Hun\nt3r refused\n", "auth *** | *** refused"},
        {"auth Hun\nter refused\n", "auth Hun | ter refused"},
        {"auth Hunt3\nr\n", "auth *** | ***"},
        {"Hunt3r\nok\n", "*** | ok"},
        {"auth hun\nt3r\n", "auth hun | t3r"},
        {"auth Hu\nnt\n3r refused\n", "auth *** | *** | *** refused"},
        {"H\nu\nn\nt\n3\nr\n", "*** | *** | *** | *** | *** | ***"},
        {"auth Hu\nnt\ner refused\n", "auth Hu | nt | er refused"},
        {"auth Hun\n\nt3r\n", "auth Hun |  | t3r"},
    };
    for (const auto& c : cases) {
        LineBuffer buffer;
        LineSplitter splitter({"Hunt3r", "S3cretPassw0rd-xyz"});
        // Buffer numbers of the lines in the order they were emitted, which turn the splitter's
        // count of lines back into a line the buffer knows.
        std::vector<std::size_t> numbers;
        auto emit = [&](std::string line) { numbers.push_back(buffer.push(std::move(line))); };
        auto mask_end = [&](std::size_t back, std::size_t bytes) {
            // A back of 1 means the newest line emitted so far, so back must lie between 1 and the
            // number of lines emitted.
            buffer.mask_end(numbers[numbers.size() - back], bytes);
        };
        splitter.feed(c.printed, emit, mask_end);
        splitter.finish(emit, mask_end);
        // No case has more than six lines, so a tail of 10 shows the whole buffer, including lines
        // masked after they were stored.
        EXPECT_EQ(buffer.tail(10), c.tail) << c.printed;
    }
}

}  // namespace
}  // namespace kavrel::runner
