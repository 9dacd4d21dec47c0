#include "kavrel/redact/mask.hpp"

#include <gtest/gtest.h>

#include "../src/masking.hpp"

namespace kavrel::redact {
namespace {

// The longest end of a text that starts a secret, however long the secret; letters in either case.
TEST(CutSecretLength, LongestEndThatStartsASecret) {
    struct Case {
        std::string text;
        std::vector<std::string> secrets;
        std::size_t expected;
    };
    const std::string long_secret = std::string(5000, 'a') + "b";
    const Case cases[] = {
        {"key=hunt", {"hunter2"}, 4},
        {"key=hunter2", {"hunter2"}, 7},
        {"key=HUNT", {"hunter2"}, 4},
        {"key=h", {"hunter2"}, 1},
        {"key=x", {"hunter2"}, 0},
        {"abab", {"ababc"}, 4},
        {"aabab", {"ababc", "bab"}, 4},
        {"sớ", {"sớm"}, 4},
        {"", {"abc"}, 0},
        {"abc", {""}, 0},
        {"x" + std::string(6000, 'a'), {long_secret}, 5000},
    };
    for (const auto& c : cases) EXPECT_EQ(cut_secret_length(c.text, c.secrets), c.expected) << c.text;
}

// Everything between "://" and the last "@" of the authority; the authority ends at "/", "?" or "#", and in
// running text the link itself at white space, a quotation mark or an apostrophe.
TEST(MaskUrlUserinfo, UpToTheLastAtOfEachAuthority) {
    struct Case {
        std::string text;
        std::string expected;
    };
    const Case cases[] = {
        {"dial socks5://user:pa@ss@10.0.0.1:1080/x failed", "dial socks5://***@10.0.0.1:1080/x failed"},
        {"a http://host/path@x b", "a http://host/path@x b"},
        {"x://u@h y://v@w", "x://***@h y://***@w"},
        {"q \"ss://k@h\" 'v://a@b' c://d@e\u00a0f@g", "q \"ss://***@h\" 'v://***@b' c://***@e\u00a0f@g"},
        {"x://a@b)c@d", "x://***@d"},
        {"(http://a:b@h) and http://h2/", "(http://***@h) and http://h2/"},
        {"a http://h?x=a@b c http://h#a@b", "a http://h?x=a@b c http://h#a@b"},
        {"no scheme user@host", "no scheme user@host"},
        {"trailing ://", "trailing ://"},
    };
    for (const auto& c : cases) EXPECT_EQ(mask_url_userinfo(c.text), c.expected) << c.text;
}

TEST(MaskAddressUserinfo, WithOrWithoutScheme) {
    const std::pair<std::string, std::string> cases[] = {
        {"https://u:p@1.1.1.1/dns-query", "https://***@1.1.1.1/dns-query"},
        {"u:p@w@8.8.8.8", "***@8.8.8.8"},
        {"tls://1.1.1.1/a@b", "tls://1.1.1.1/a@b"},
        {"h?x@y", "h?x@y"},
        {"u:p@h#a@b", "***@h#a@b"},
        {"plain", "plain"},
    };
    for (const auto& [address, expected] : cases)
        EXPECT_EQ(mask_address_userinfo(address), expected) << address;
}

}  // namespace
}  // namespace kavrel::redact
