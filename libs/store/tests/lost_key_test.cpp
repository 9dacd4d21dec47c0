#include <gtest/gtest.h>

#include "store_fixture.hpp"

namespace kavrel::store::test {
namespace {

namespace fs = std::filesystem;
using model::protocol::Http;
using model::protocol::Socks5;

class LostKeyTest : public StoreTest {};

struct Case {
    const char* what;
    model::Proxy proxy;
    bool readable_after;  // with its key gone
};

// The key a store sealed with, removed and made anew: a proxy with nothing secret is still read whole (its
// plain dedupe hash proves what it was), one with a secret says it cannot be opened. With the key kept, every
// proxy reads as stored.
TEST_F(LostKeyTest, OnlyWhatHeldNoSecretReadsWithANewKey) {
    model::Tls tls;
    tls.server_name = "example.com";
    const std::vector<Case> cases = {
        {"socks5 without a password", {"s", "10.0.0.1", 1080, Socks5{}}, true},
        {"http without a password", {"h", "10.0.0.2", 3128, Http{}}, true},
        {"https with default TLS", {"t", "10.0.0.3", 443, Http{.tls = model::Tls{}}}, true},
        {"socks5 with a password", socks("p", "10.0.0.4", 1080), false},
        {"socks5 with a user name only",
         {"u", "10.0.0.5", 1080, Socks5{std::string("user"), std::nullopt}},
         false},
        {"https with a server name", {"n", "10.0.0.6", 443, Http{.tls = tls}}, false},
        {"shadowsocks", {"ss", "10.0.0.7", 8388, model::protocol::Shadowsocks{"aes-128-gcm", "pw"}}, false},
    };
    std::vector<std::int64_t> ids;
    {
        auto store = open_store();
        for (const auto& c : cases) {
            auto id = store.add(c.proxy, std::nullopt, std::nullopt);
            ASSERT_TRUE(id) << c.what << ": " << to_text(id.error());
            ids.push_back(*id);
        }
        for (std::size_t i = 0; i < cases.size(); ++i) {
            auto got = store.get(ids[i]);
            ASSERT_TRUE(got && *got) << cases[i].what;
            EXPECT_EQ((*got)->proxy, cases[i].proxy) << cases[i].what << " with its key";
        }
    }
    fs::remove(key);
    ASSERT_TRUE(platform::load_or_create_key(key, true));
    auto store = open_store();
    for (std::size_t i = 0; i < cases.size(); ++i) {
        auto got = store.get(ids[i]);
        if (cases[i].readable_after) {
            ASSERT_TRUE(got && *got) << cases[i].what << ": " << (got ? "" : to_text(got.error()));
            EXPECT_EQ((*got)->proxy, cases[i].proxy) << cases[i].what;
        } else {
            ASSERT_FALSE(got) << cases[i].what;
            EXPECT_TRUE(std::holds_alternative<store_error::Unseal>(got.error())) << cases[i].what;
            EXPECT_TRUE(to_text(got.error()).starts_with("không giải mã được dữ liệu bí mật: "))
                << cases[i].what;
        }
    }
}

// A proxy whose password no longer opens is entered again: the update seals it under the new key, keeps the
// plain columns it was not asked to change, and the row reads whole again.
TEST_F(LostKeyTest, APasswordThatNoLongerOpensIsEnteredAgain) {
    std::int64_t id = 0;
    {
        auto store = open_store();
        auto added =
            store.add(socks("p", "10.0.0.4", 1080, "old"), std::string("nhóm"), std::string("ghi chú"));
        ASSERT_TRUE(added);
        id = *added;
    }
    fs::remove(key);
    auto store = open_store();
    ASSERT_FALSE(store.get(id));
    const auto again = socks("p", "10.0.0.4", 1080, "new");
    ASSERT_TRUE(store.update(ProxyUpdate{id, again, text_edit::Keep{}, text_edit::Keep{}}));
    auto got = store.get(id);
    ASSERT_TRUE(got && *got) << (got ? "" : to_text(got.error()));
    EXPECT_EQ((*got)->proxy, again);
    EXPECT_EQ((*got)->group, "nhóm");
    EXPECT_EQ((*got)->note, "ghi chú");
}

}  // namespace
}  // namespace kavrel::store::test
