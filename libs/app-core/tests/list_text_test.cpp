// The small text operations of the list commands.
#include <gtest/gtest.h>

#include "kavrel/core/list/form.hpp"

namespace kavrel::core {
namespace {

// Checks that the first character is upper-cased as Unicode, where "ßx" grows to "SSx", and that a
// selection loses its repeats.
TEST(ListText, CapitalizeFirst) {
    const std::pair<std::string, std::string> cases[] = {
        {"", ""},     {"không nhận ra định dạng", "Không nhận ra định dạng"},
        {"ịa", "Ịa"}, {"ßx", "SSx"},
        {"ŉ", "ʼN"},  {"1abc", "1abc"},
    };
    for (const auto& [in, want] : cases) EXPECT_EQ(capitalize_first(in), want) << in;
}

// The first occurrence sets the order, and the limit counts entries before repeats are dropped:
// 10001 copies of 4 are refused.
TEST(ListText, CheckSelection) {
    EXPECT_EQ(check_selection({3, 1, 3, 2, 1}), (std::vector<std::int64_t>{3, 1, 2}));
    EXPECT_EQ(check_selection(std::vector<std::int64_t>(10000, 4)), (std::vector<std::int64_t>{4}));
    EXPECT_EQ(check_selection(std::vector<std::int64_t>(10001, 4)).error(),
              "Chọn tối đa 10000 proxy mỗi lần");
}

}  // namespace
}  // namespace kavrel::core
