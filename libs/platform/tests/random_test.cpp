#include "kavrel/platform/random.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace kavrel::platform {
namespace {

TEST(RandomHex, TwoLowerCaseDigitsPerFreshByte) {
    for (std::size_t count : {0u, 1u, 6u, 8u, 16u, 24u, 1000u}) {
        SCOPED_TRACE(count);
        std::set<std::string> seen;
        for (int i = 0; i < 16; ++i) {
            std::string s = random_hex(count);
            ASSERT_EQ(s.size(), 2 * count);
            EXPECT_EQ(s.find_first_not_of("0123456789abcdef"), std::string::npos) << s;
            seen.insert(s);
        }
        // Six bytes and more never repeat in sixteen draws (a chance below 2^-40).
        if (count >= 6) {
            EXPECT_EQ(seen.size(), 16u);
        }
    }
}

TEST(RandomBytes, FillsTheWholeBuffer) {
    // Filled to its last byte: of 64 KiB not one 4 KiB stretch stays zero.
    std::vector<unsigned char> bytes(1 << 16, 0);
    random_bytes(bytes);
    for (std::size_t at = 0; at < bytes.size(); at += 4096) {
        bool any = false;
        for (std::size_t i = at; i < at + 4096; ++i) any = any || bytes[i] != 0;
        EXPECT_TRUE(any) << at;
    }
}

}  // namespace
}  // namespace kavrel::platform
