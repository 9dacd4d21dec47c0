// The small text operations of the list commands.
#include <gtest/gtest.h>

#include "kavrel/core/list/form.hpp"
#include "kavrel/core/text_clean.hpp"

namespace kavrel::core {
namespace {

TEST(ListText, CapitalizeFirst) {
    const std::pair<std::string, std::string> cases[] = {
        {"", ""},     {"không nhận ra định dạng", "Không nhận ra định dạng"},
        {"ịa", "Ịa"}, {"ßx", "SSx"},
        {"ŉ", "ʼN"},  {"1abc", "1abc"},
    };
    for (const auto& [in, want] : cases) EXPECT_EQ(capitalize_first(in), want) << in;
}

TEST(ListText, TrimToChars) {
    EXPECT_EQ(trim_to_chars(std::nullopt, 5), std::nullopt);
    EXPECT_EQ(trim_to_chars(std::string("\u3000 \t"), 5), std::nullopt);
    EXPECT_EQ(trim_to_chars(std::string("  ệệệ ệ  "), 4), "ệệệ ");
    EXPECT_EQ(trim_to_chars(std::string("\u00a0abc\u2029"), 128), "abc");
}

TEST(ListText, CheckSelection) {
    EXPECT_EQ(check_selection({3, 1, 3, 2, 1}), (std::vector<std::int64_t>{3, 1, 2}));
    EXPECT_EQ(check_selection(std::vector<std::int64_t>(10000, 4)), (std::vector<std::int64_t>{4}));
    EXPECT_EQ(check_selection(std::vector<std::int64_t>(10001, 4)).error(),
              "Chọn tối đa 10000 proxy mỗi lần");
}

}  // namespace
}  // namespace kavrel::core
