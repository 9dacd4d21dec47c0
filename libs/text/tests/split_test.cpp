// Pieces between separators: empty ones kept at either end and in between, one piece without a separator.
#include <gtest/gtest.h>

#include "kavrel/text/split.hpp"

namespace kavrel::text {
namespace {

TEST(Split, PiecesBetweenSeparators) {
    using V = std::vector<std::string_view>;
    struct Case {
        std::string_view text;
        char separator;
        V pieces;
    };
    const Case cases[] = {
        {"", ',', {""}},
        {"a", ',', {"a"}},
        {"a,b", ',', {"a", "b"}},
        {"a,,b", ',', {"a", "", "b"}},
        {",a,", ',', {"", "a", ""}},
        {",", ',', {"", ""}},
        {"$argon2id$v=19$m=1", '$', {"", "argon2id", "v=19", "m=1"}},
        {"1.2.3.4", '.', {"1", "2", "3", "4"}},
        {"a;b", ',', {"a;b"}},
        {std::string_view("a\0b", 3), '\0', {"a", "b"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(split(c.text, c.separator), c.pieces) << c.text;
        V each;
        split_each(c.text, c.separator, [&](std::string_view piece) { each.push_back(piece); });
        EXPECT_EQ(each, c.pieces) << c.text;
    }
}

}  // namespace
}  // namespace kavrel::text
