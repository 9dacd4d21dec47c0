// Origins and form-encoded pairs, as the update client's address rules read them.
#include "kavrel/url/form.hpp"

#include <gtest/gtest.h>

namespace kavrel::url {
namespace {

TEST(Form, PairsAreSplitAndDecoded) {
    using Pairs = std::vector<std::pair<std::string, std::string>>;
    struct Case {
        std::string_view text;
        Pairs want;
    };
    const Case cases[] = {
        {"", {}},
        {"r=a&so=1.2", {{"r", "a"}, {"so", "1.2"}}},
        {"&&r=a&", {{"r", "a"}}},
        {"%72=x", {{"r", "x"}}},
        {"a+b=c%20d", {{"a b", "c d"}}},
        {"a%2Bb=1+%2B", {{"a+b", "1 +"}}},
        {"flag", {{"flag", ""}}},
        {"k=v=w", {{"k", "v=w"}}},
        {"k=%zz%4", {{"k", "%zz%4"}}},
        {"k=%FF", {{"k", "\xEF\xBF\xBD"}}},
    };
    for (const auto& c : cases) EXPECT_EQ(form_pairs(c.text), c.want) << c.text;
}

TEST(Form, OriginsFillDefaultPortsAndOpaqueNeverMatches) {
    auto u = [](std::string_view s) { return *parse(s); };
    EXPECT_TRUE(same_origin(u("https://Example.COM:443/a"), u("https://example.com/b?x")));
    EXPECT_FALSE(same_origin(u("https://example.com/"), u("http://example.com/")));
    EXPECT_FALSE(same_origin(u("https://example.com/"), u("https://example.com:8443/")));
    EXPECT_FALSE(same_origin(u("https://example.com/"), u("https://www.example.com/")));
    EXPECT_TRUE(same_origin(u("https://[::1]:9/"), u("https://[0::1]:9/")));
    EXPECT_FALSE(same_origin(u("data:text/plain,x"), u("data:text/plain,x")));
}

}  // namespace
}  // namespace kavrel::url
