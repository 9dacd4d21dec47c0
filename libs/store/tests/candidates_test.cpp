// The store's picks for rotation: the next candidate after a row at the ends of its group and across deleted
// ids, and a random candidate drawn evenly, over a real database file.
#include <map>
#include <random>

#include "store_fixture.hpp"

namespace kavrel::store::test {
namespace {

using Pick = std::optional<std::int64_t>;

// Rows 1 to 12 (ids as written): odd ids in group A, even ids in group B; 3, 4, 8 and 12 deleted; 5 and 9
// checked dead, 7 checked alive, 11 with a check time and no alive flag (dead by the row's rule).
class CandidatesTest : public StoreTest {
  protected:
    void SetUp() override {
        StoreTest::SetUp();
        store.emplace(open_store());
        for (int i = 1; i <= 12; ++i)
            ASSERT_TRUE(store->add(socks("p", "10.0.0." + std::to_string(i), 1080),
                                   std::string(i % 2 == 1 ? "A" : "B"), {}));
        auto& db = store->connection();
        ASSERT_TRUE(db.exec("DELETE FROM proxies WHERE id IN (3, 4, 8, 12)"));
        ASSERT_TRUE(db.exec("UPDATE proxies SET alive = 0, checked_at = 1 WHERE id IN (5, 9)"));
        ASSERT_TRUE(db.exec("UPDATE proxies SET alive = 1, checked_at = 1 WHERE id = 7"));
        ASSERT_TRUE(db.exec("UPDATE proxies SET checked_at = 1 WHERE id = 11"));
    }
    std::optional<ProxyStore> store;
};

Candidates candidates(const char* group, Pick excluded, bool live_only) {
    return Candidates{group ? std::optional<std::string>(group) : std::nullopt, excluded, live_only};
}

TEST_F(CandidatesTest, NextIsTheFirstCandidateAfterTheRowWrappingToTheFirst) {
    struct Case {
        std::string name;
        const char* group;  // none: nullptr
        Pick excluded;
        bool live_only;
        Pick from;
        Pick want;
    };
    // Left: 1 A, 2 B, 5 A dead, 6 B, 7 A alive, 9 A dead, 10 B, 11 A dead.
    const std::vector<Case> cases = {
        {"after a row", nullptr, 2, false, 2, 5},
        {"dead skipped", nullptr, 2, true, 2, 6},
        {"across deleted ids", nullptr, 2, false, 3, 1},  // 3 is gone: the walk starts at the first row
        {"from the last row wraps", nullptr, 11, false, 11, 1},
        {"from the last live row wraps", nullptr, 10, true, 10, 1},
        {"no current row", nullptr, std::nullopt, true, std::nullopt, 1},
        {"group: after a row", "A", 1, true, 1, 7},
        {"group: at its end wraps to its start", "A", 11, false, 11, 1},
        {"group: its last live row wraps", "A", 7, true, 7, 1},
        {"group: from its first row", "B", 2, false, 2, 6},
        {"group: from its last row", "B", 10, false, 10, 2},
        {"group: a row outside starts at its lowest id", "B", 7, true, 7, 2},
        {"group: a deleted row starts at its lowest id", "B", 8, true, 8, 2},
        {"group name trimmed", "  B ", 6, false, 6, 10},
        {"blank group: every row", "  ", 10, false, 10, 11},
        {"no candidate but the current", "Z", std::nullopt, false, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        auto next = store->next_candidate(candidates(c.group, c.excluded, c.live_only), c.from);
        ASSERT_TRUE(next) << c.name;
        EXPECT_EQ(*next, c.want) << c.name;
    }
    // Once the only live row of A besides the current one is dead: nothing.
    auto none = store->next_candidate({std::string("A"), 1, true}, 1);
    ASSERT_TRUE(none);
    EXPECT_EQ(*none, Pick{7});
    ASSERT_TRUE(store->connection().exec("UPDATE proxies SET alive = 0, checked_at = 1 WHERE id = 7"));
    none = store->next_candidate({std::string("A"), 1, true}, 1);
    ASSERT_TRUE(none);
    EXPECT_EQ(*none, Pick{});
}

TEST_F(CandidatesTest, RandomDrawsEveryCandidateEvenlyAndNothingElse) {
    struct Case {
        std::string name;
        const char* group;  // none: nullptr
        Pick excluded;
        bool live_only;
        std::vector<std::int64_t> want;
    };
    const std::vector<Case> cases = {
        {"every row", nullptr, 6, false, {1, 2, 5, 7, 9, 10, 11}},
        {"live rows", nullptr, 6, true, {1, 2, 7, 10}},
        {"a group's live rows", "A", 1, true, {7}},
        {"a group", "B", std::nullopt, false, {2, 6, 10}},
        {"all but the excluded", "B", 10, true, {2, 6}},
    };
    std::mt19937_64 random(67);
    auto draw = [&](std::size_t n) { return static_cast<std::size_t>(random() % n); };
    for (const auto& c : cases) {
        constexpr int kDraws = 3000;
        std::map<std::int64_t, int> seen;
        for (int i = 0; i < kDraws; ++i) {
            auto pick = store->random_candidate(candidates(c.group, c.excluded, c.live_only), draw);
            ASSERT_TRUE(pick && *pick) << c.name;
            ++seen[**pick];
        }
        std::vector<std::int64_t> drawn;
        for (const auto& [id, n] : seen) {
            drawn.push_back(id);
            // Even: within 15% of a fair share, several times the spread of a fair draw.
            double share = static_cast<double>(kDraws) / static_cast<double>(c.want.size());
            EXPECT_NEAR(n, share, share * 0.15) << c.name << ", id " << id;
        }
        EXPECT_EQ(drawn, c.want) << c.name;
    }
    auto none = store->random_candidate({std::string("Z"), std::nullopt, false}, draw);
    ASSERT_TRUE(none);
    EXPECT_EQ(*none, Pick{});
}

TEST_F(CandidatesTest, RandomCountsTheCandidatesWhenIdsMissTheirRows) {
    // Group A holds 1, 5, 7, 9 and 11: every id tried is 4, which names no row of it, so its five rows are
    // counted and one taken by its place among them (an index past the end taking the last).
    const std::int64_t rows[] = {1, 5, 7, 9, 11};
    for (std::size_t index : {0u, 2u, 4u, 9u}) {
        auto draw = [&](std::size_t n) { return n == 5 ? index : std::size_t{3}; };
        auto pick = store->random_candidate({std::string("A"), std::nullopt, false}, draw);
        ASSERT_TRUE(pick);
        EXPECT_EQ(*pick, Pick{rows[std::min<std::size_t>(index, 4)]}) << index;
    }
}

}  // namespace
}  // namespace kavrel::store::test
