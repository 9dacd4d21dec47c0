#include <gtest/gtest.h>

#include "kavrel/update_sign/version.hpp"

namespace kavrel::update_sign {
namespace {

struct IsVersionCase {
    std::string_view text;
    bool expected;
};

TEST(IsVersion, FollowsTheGrammar) {
    const IsVersionCase cases[] = {
        {"1.10.0", true},
        {"7", true},
        {"1.2.3.4", true},
        {"00.0", true},
        {"12345678901234567890", true},  // 20 bytes
        {"1.2.3.4.5678901234", false},   // five parts
        {"", false},
        {".1", false},
        {"1.", false},
        {"1..2", false},
        {"1.2.3.4.5", false},
        {"1.a", false},
        {"1 .2", false},
        {" 1.2", false},
        {"1.2 ", false},
        {"1.2-beta", false},
        {"1.2+b", false},
        {"123456789012345678901", false},  // 21 digits
        {"1.2.3.456789012345678", false},  // 21 bytes of digits and dots
        {"１.2", false},                   // a full-width digit
    };
    for (const auto& c : cases) {
        EXPECT_EQ(is_version(c.text), c.expected) << '"' << c.text << '"';
    }
}

struct PartsCase {
    std::string_view text;
    std::optional<std::vector<std::uint64_t>> expected;
};

TEST(VersionParts, TrimsCutsSuffixAndConverts) {
    using V = std::vector<std::uint64_t>;
    const PartsCase cases[] = {
        {"1.10.0", V{1, 10, 0}},
        {"  1.10.0-beta.2  ", V{1, 10, 0}},
        {"\t1.10.0+build.7\n", V{1, 10, 0}},
        {"\u00a01.10.0\u3000", V{1, 10, 0}},  // Unicode white space is trimmed too
        {"1.10.0-", V{1, 10, 0}},
        {"18446744073709551615", V{18446744073709551615ull}},
        {"18446744073709551616", std::nullopt},
        {"99999999999999999999", std::nullopt},
        {"1.2.3.4.5", std::nullopt},
        {"1.2.3.4.5-rc", std::nullopt},
        {"", std::nullopt},
        {"-1.2", std::nullopt},
        {"1. 2", std::nullopt},
        {"v1.2", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(version_parts(c.text), c.expected) << '"' << c.text << '"';
}

struct NewerCase {
    std::string_view candidate;
    std::string_view current;
    bool expected;
};

TEST(IsNewer, ComparesNumberByNumber) {
    const NewerCase cases[] = {
        {"1.10.1", "1.10.0", true},
        {"1.10", "1.9.9", true},
        {"2", "1.99.99.99", true},
        {"1.10.0.1", "1.10", true},
        {"1.10.0", "1.10", false},
        {"1.10", "1.10.0", false},
        {"1.10.0", "1.10.0", false},
        {"1.9.10", "1.10.0", false},
        {"1.10.0-rc1", "1.9.0", true},
        {"1.10.0+x", "1.10.0", false},
        {"abc", "1.0", false},
        {"1.0", "abc", false},
        {"", "", false},
        {"18446744073709551616", "1", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(is_newer(c.candidate, c.current), c.expected) << c.candidate << " vs " << c.current;
}

}  // namespace
}  // namespace kavrel::update_sign
