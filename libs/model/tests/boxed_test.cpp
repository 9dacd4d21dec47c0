// The parts on the heap keep the value semantics of the members they replaced, and keep proxies small.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "kavrel/model/boxed.hpp"
#include "kavrel/model/proxy.hpp"

namespace kavrel::model {
namespace {

// An 8 MiB import holds half a million proxies: each byte here is half a megabyte there. 168 bytes is the
// address plus the HTTP protocol's two inline logins; no other protocol may be larger. Moves must not throw,
// or a growing list copies every proxy instead of moving it.
static_assert(sizeof(Proxy) <= 168);
static_assert(std::is_nothrow_move_constructible_v<Proxy> && std::is_nothrow_move_assignable_v<Proxy>);

Tls named(const char* server_name) {
    Tls tls;
    tls.server_name = server_name;
    tls.alpn = {"h2"};
    return tls;
}

TEST(Boxed, CopiesAreDeep) {
    Proxy original{"v", "v.example", 443,
                   protocol::Vless{"id", std::nullopt, std::nullopt, named("a.example")}};
    Proxy copy = original;
    std::get<protocol::Vless>(copy.protocol).tls->server_name = "b.example";
    EXPECT_EQ(std::get<protocol::Vless>(original.protocol).tls->server_name, "a.example");
    EXPECT_NE(copy, original);

    // Assigning over a filled box, an empty box and from an empty box.
    Boxed<Tls> filled = named("c.example");
    Boxed<Tls> empty;
    filled = std::get<protocol::Vless>(original.protocol).tls;
    empty = filled;
    filled->alpn.clear();
    EXPECT_EQ(empty, named("a.example"));
    filled = Boxed<Tls>();
    EXPECT_FALSE(filled);
    const Boxed<Tls>& self = empty;
    empty = self;
    EXPECT_EQ(empty, named("a.example"));
}

TEST(Boxed, ComparesPresenceThenValue) {
    struct Case {
        Boxed<Tls> a;
        Boxed<Tls> b;
        bool equal;
    };
    const std::vector<Case> cases = {
        {{}, {}, true},
        {{}, std::nullopt, true},
        {{}, Tls{}, false},
        {Tls{}, std::nullopt, false},
        {Tls{}, Tls{}, true},
        {named("a.example"), named("a.example"), true},
        {named("a.example"), named("b.example"), false},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(cases[i].a == cases[i].b, cases[i].equal) << "case " << i;
        EXPECT_EQ(cases[i].b == cases[i].a, cases[i].equal) << "case " << i;
    }
}

TEST(Boxed, FillsAndEmptiesLikeAnOptional) {
    Boxed<Tls> from_optional = std::optional<Tls>(named("a.example"));
    ASSERT_TRUE(from_optional.has_value());
    EXPECT_EQ(from_optional->server_name, "a.example");
    EXPECT_FALSE(Boxed<Tls>(std::optional<Tls>()));

    Boxed<Tls> box;
    EXPECT_TRUE(box == std::nullopt);
    box.emplace().insecure = true;
    ASSERT_TRUE(box);
    EXPECT_TRUE((*box).insecure);
    box.reset();
    EXPECT_FALSE(box.has_value());
}

// A boxed text is set and compared as the optional text it replaced.
TEST(Boxed, TakesAndComparesPlainValues) {
    Boxed<std::string> plugin = "obfs-local";
    EXPECT_EQ(plugin, "obfs-local");
    EXPECT_EQ(plugin, std::string("obfs-local"));
    EXPECT_FALSE(plugin == "v2ray-plugin");
    EXPECT_FALSE(Boxed<std::string>() == "");
    EXPECT_EQ(Boxed<std::string>(std::optional<std::string>("x")), "x");

    Indirect<std::string> key = "k";
    EXPECT_EQ(key, "k");
    EXPECT_FALSE(key == "j");
}

// Hysteria2 and TUIC always carry TLS settings: `{}` means the default settings, as it did for a Tls member.
TEST(Indirect, AlwaysHoldsAValue) {
    EXPECT_EQ(protocol::Hysteria2{}.tls, Tls{});
    EXPECT_EQ((protocol::Hysteria2{"pw", std::nullopt, std::nullopt, 10, std::nullopt, {}}.tls), Tls{});
    EXPECT_EQ((protocol::Tuic{"id", "pw", {}, {}, {}}.tls), Tls{});

    Proxy original{"t", "t.example", 443, protocol::Tuic{"id", "pw", {}, {}, named("a.example")}};
    Proxy copy = original;
    std::get<protocol::Tuic>(copy.protocol).tls->server_name = "b.example";
    EXPECT_EQ(std::get<protocol::Tuic>(original.protocol).tls->server_name, "a.example");
    EXPECT_NE(copy, original);
    copy = original;
    EXPECT_EQ(copy, original);
}

}  // namespace
}  // namespace kavrel::model
