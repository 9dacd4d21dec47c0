/*
 * Runs the marking over small JSON texts and compares the whole dumped document, so a lost or
 * altered neighbouring member fails the test just as a wrong mark does.
 */
#include <gtest/gtest.h>

#include "kavrel/firewall/engine_mark.hpp"

namespace kavrel::firewall {
namespace {

struct MarkCase {
    std::string name;
    std::string before;
    std::string after;
};

class EngineMark : public testing::TestWithParam<MarkCase> {};

TEST_P(EngineMark, SetsOnlyTheDefaultMark) {
    auto doc = json::Doc::parse(GetParam().before);
    // 0x4b56 is 19286 in decimal (4*4096 + 11*256 + 5*16 + 6), the form in which the expected
    // texts carry it.
    mark_engine_traffic(doc, 0x4b56);
    EXPECT_EQ(json::dump(doc), GetParam().after);
}

INSTANTIATE_TEST_SUITE_P(
    Documents, EngineMark,
    testing::Values(MarkCase{"no_route", R"({"log":{"level":"warn"}})",
                             R"({"log":{"level":"warn"},"route":{"default_mark":19286}})"},
                    MarkCase{
                        "route_members_kept", R"({"route":{"final":"proxy","rules":[{"action":"sniff"}]}})",
                        R"({"route":{"default_mark":19286,"final":"proxy","rules":[{"action":"sniff"}]}})"},
                    MarkCase{"earlier_mark_replaced", R"({"route":{"default_mark":7}})",
                             R"({"route":{"default_mark":19286}})"}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace kavrel::firewall
