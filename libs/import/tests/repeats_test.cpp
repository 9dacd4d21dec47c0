// Repeats inside one import: the flat index under the repeat set, and long texts whose proxies are recorded a
// batch at a time.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "kavrel/import/hash_index.hpp"
#include "kavrel/model/identity.hpp"
#include "summary.hpp"

namespace kavrel::import {
namespace {

std::vector<std::size_t> visited(const HashIndex& index, std::uint64_t hash) {
    std::vector<std::size_t> out;
    index.find(hash, [&](std::size_t i) {
        out.push_back(i);
        return false;
    });
    std::sort(out.begin(), out.end());
    return out;
}

TEST(HashIndex, FindsEveryRecordUnderItsHashAsItGrows) {
    // Thousands of records under one hash, hashes that differ only in their high bits, spread ones, and
    // growth well past the room reserved.
    HashIndex index;
    index.reserve(1'000);
    std::map<std::uint64_t, std::vector<std::size_t>> expected;
    for (std::size_t i = 0; i < 20'000; ++i) {
        std::uint64_t hash = i % 5 == 0   ? 42
                             : i % 5 == 1 ? std::uint64_t{i} << 40
                                          : i * 0x2545F4914F6CDD1DULL;
        index.insert(hash, i);
        expected[hash].push_back(i);
    }
    for (const auto& [hash, records] : expected) {
        auto seen = visited(index, hash);
        EXPECT_TRUE(std::includes(seen.begin(), seen.end(), records.begin(), records.end())) << hash;
    }
    EXPECT_GE(visited(index, 42).size(), 4'000u);
}

TEST(HashIndex, StopsAtTheFirstMatch) {
    HashIndex index;
    bool called = false;
    EXPECT_FALSE(index.find(7, [&](std::size_t) { return called = true; }));
    EXPECT_FALSE(called);

    for (std::size_t i = 0; i < 3; ++i) index.insert(7, i);
    std::vector<std::size_t> calls;
    EXPECT_TRUE(index.find(7, [&](std::size_t i) {
        calls.push_back(i);
        return i == 1;
    }));
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.back(), 1u);
    EXPECT_EQ(visited(index, 7), (std::vector<std::size_t>{0, 1, 2}));
}

const std::string kWireGuard =
    "[Interface]\nPrivateKey = yAnz5TF+lXXJte14tji3zlMNq+hd2rYUIgJBgB3fBmk=\nAddress = 10.0.0.2/32\n\n"
    "[Peer]\nPublicKey = xTIBA5rboUvnH4htodjb6e697QjLERt1NAB4mZqp8Dg=\nEndpoint = 192.0.2.1:51820";

// Entries of a long text, each one or more lines: repeats near and far (also in another letter case or
// written with blanks), refusals, comments and two equal WireGuard blocks.
std::vector<std::string> entries() {
    std::vector<std::string> out;
    for (std::size_t i = 0; i < 3'000; ++i) {
        std::size_t id = i * 7919 % 900;
        std::uint16_t port = static_cast<std::uint16_t>(1000 + id % 3);
        if (i == 1'500 || i == 2'500)
            out.push_back(kWireGuard);
        else if (i % 37 == 0)
            out.push_back(fmt::format("x{}.example", i));
        else if (i % 41 == 0)
            out.push_back("# group");
        else if (i % 11 == 0)
            out.push_back(fmt::format("h{}.example {}", id, port));
        else if (i % 13 == 0)
            out.push_back(fmt::format("H{}.EXAMPLE:{}", id, port));
        else if (i % 17 == 0)
            out.push_back(fmt::format("h{}.example:{}:user:pw", id, port));
        else
            out.push_back(fmt::format("h{}.example:{}", id, port));
    }
    return out;
}

TEST(Repeats, ALongTextKeepsTheFirstOfEachProxyInOrder) {
    // What the whole text must give: each entry read alone, the first of each dedupe key kept.
    ImportOutcome want;
    std::set<std::string> keys;
    std::string text;
    std::uint64_t line = 1;
    for (const auto& entry : entries()) {
        auto alone = import_text(entry, PlainKind::Socks5);
        for (auto& p : alone.proxies) {
            if (keys.insert(model::dedupe_key(p)).second)
                want.proxies.push_back(std::move(p));
            else
                ++want.duplicates;
        }
        for (auto& f : alone.failures) want.failures.push_back({line + f.line - 1, f.text, f.reason});
        text += entry + "\n";
        line += static_cast<std::uint64_t>(std::count(entry.begin(), entry.end(), '\n')) + 1;
    }
    ASSERT_GT(want.duplicates, 1'500u);
    ASSERT_GT(want.failures.size(), 50u);

    EXPECT_EQ(test::summary(import_text(text, PlainKind::Socks5)), test::summary(want));
}

}  // namespace
}  // namespace kavrel::import
