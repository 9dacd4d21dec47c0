// The change log: what it keeps and when it answers whole, and the store's hooks feeding it over a real
// database file.
#include <algorithm>
#include <functional>

#include "kavrel/store/change_log.hpp"
#include "store_fixture.hpp"

namespace kavrel::store {
// GoogleTest finds this printer by argument-dependent lookup, so it has to stand in the namespace
// of Changes and not in the test's own. A failed comparison then reads like "{revision 4, ids 2 7
// 9}" or "{revision 3, whole, ids}" instead of a dump of bytes.
void PrintTo(const Changes& c, std::ostream* os) {
    *os << "{revision " << c.revision << (c.whole ? ", whole" : "") << ", ids";
    for (std::int64_t id : c.ids) *os << ' ' << id;
    *os << '}';
}
}  // namespace kavrel::store

namespace kavrel::store::test {
namespace {

using Ids = std::vector<std::int64_t>;

// Commits of the ids given, revisions 1, 2, ... in turn; an empty list is a commit that touched no row.
ChangeLog log_of(std::size_t bound, const std::vector<Ids>& commits) {
    ChangeLog log(bound);
    std::uint64_t revision = 0;
    for (const Ids& ids : commits) {
        // Touched ids belong to the next commit, so a commit's ids are all reported before its
        // committed call.
        for (std::int64_t id : ids) log.touched(id);
        // The count rises before it is passed, so the first commit is revision 1, and an empty
        // commit still takes a number: in {{1}, {9, 2}, {}, {2, 7}} the last one is revision 4.
        log.committed(++revision);
    }
    return log;
}

TEST(ChangeLog, KeepsTheIdsOfTheCommitsAfterARevisionWithinItsBound) {
    struct Case {
        std::string name;
        std::vector<Ids> commits;
        std::uint64_t since;
        Changes want;
    };
    // The log is made with room for four ids. {1, 2}, {3, 4}, {5} hold five, so the oldest commit
    // goes: a reader at revision 0 needed it and is told to read whole, while one at revision 1
    // still gets 3, 4 and 5. Repeats are folded before the bound is applied, so eleven touches of
    // three ids fit.
    const Case cases[] = {
        {"none yet", {}, 0, {0, false, {}}},
        {"one commit, repeats folded", {{5, 3, 5, 5}}, 0, {1, false, {3, 5}}},
        {"commits after since only", {{1}, {9, 2}, {}, {2, 7}}, 1, {4, false, {2, 7, 9}}},
        {"since the current revision", {{1}, {2}}, 2, {2, false, {}}},
        {"since a revision not yet made", {{1}}, 2, {1, true, {}}},
        {"older commits dropped past the bound", {{1, 2}, {3, 4}, {5}}, 0, {3, true, {}}},
        {"the commits still kept", {{1, 2}, {3, 4}, {5}}, 1, {3, false, {3, 4, 5}}},
        {"one commit over the bound", {{1}, {2, 3, 4, 5, 6}}, 1, {2, true, {}}},
        {"after it, kept again", {{1}, {2, 3, 4, 5, 6}, {8}}, 2, {3, false, {8}}},
        {"over the bound only with repeats", {{1, 2, 1, 2, 1, 2, 1, 2, 1, 2, 3}}, 0, {1, false, {1, 2, 3}}},
    };
    for (const auto& c : cases) {
        ChangeLog log = log_of(4, c.commits);
        // The second argument is the store's current revision, which equals the number of commits
        // because log_of numbers them from 1.
        EXPECT_EQ(log.since(c.since, c.commits.size()), c.want) << c.name;
    }
}

TEST(ChangeLog, ARollbackKeepsNothingAndAClearStartsOver) {
    ChangeLog log(4);
    log.touched(1);
    log.committed(1);
    log.touched(2);
    // The rollback takes back both the touch of 2 and the clear. If either outlived it, the answer
    // after revision 2 would hold a 2 or be whole instead of {1, 3}.
    log.cleared();
    log.rolled_back();
    log.touched(3);
    log.committed(2);
    EXPECT_EQ(log.since(0, 2), (Changes{2, false, {1, 3}}));

    log.touched(4);
    log.cleared();
    log.touched(5);  // written after the clear in the same transaction: the list is read whole anyway
    log.committed(3);
    EXPECT_EQ(log.since(2, 3), (Changes{3, true, {}}));
    // The clear only concerns readers from before it: one already at revision 3 has nothing to
    // read, whole or otherwise.
    EXPECT_EQ(log.since(3, 3), (Changes{3, false, {}}));
}

class ChangesTest : public StoreTest {
  protected:
    void SetUp() override {
        StoreTest::SetUp();
        store.emplace(open_store());
    }
    // Held in an optional so that a test can close the store and open it again on the same file
    // within one test.
    std::optional<ProxyStore> store;
    // The store's counter of commits. Tests read it before a write and expect a fixed step from
    // there, so they need not know how many commits came earlier.
    std::uint64_t now() { return store->revision()->load(); }
    // Reads the rows through shown_rows, which fills one list per chunk by way of the callback,
    // and joins the chunks in the order they come, so the order of the answer is tested too.
    Ids shown_ids(const Ids& ids) {
        auto chunks = store->shown_rows<Ids>(ids, [](Ids& out, ShownProxy&& row) { out.push_back(row.id); });
        // EXPECT and not ASSERT, since ASSERT needs a function that returns void. After a failure
        // the empty fallback below lets the helper return an empty list.
        EXPECT_TRUE(chunks);
        Ids out;
        for (const auto& c : chunks.value_or(std::vector<Ids>{})) out.insert(out.end(), c.begin(), c.end());
        return out;
    }
};

TEST_F(ChangesTest, TheHooksHearEveryWriteOfTheConnection) {
    for (int i = 1; i <= 4; ++i)
        ASSERT_TRUE(store->add(socks("p", "10.0.0." + std::to_string(i), 1080), {}, {}));
    std::uint64_t at = now();
    // Only rows 1 to 4 exist, so the update of 9 changes nothing and must not show up in the log.
    ASSERT_TRUE(store->update_many(
        {ProxyUpdate{3, socks("q", "10.0.1.3", 1080), text_edit::Set{"G"}, text_edit::Keep{}},
         ProxyUpdate{9, socks("q", "10.0.1.9", 1080), text_edit::Keep{}, text_edit::Keep{}}}));
    ASSERT_TRUE(store->set_ip_change_link({1, 3}, std::string("https://x.example/")));
    // Two calls make two commits, hence at + 2. Row 3 was written by both and is listed once.
    EXPECT_EQ(store->changes_since(at), (Changes{at + 2, false, {1, 3}}));

    at = now();
    // The middle proxy has the endpoint of row 1 and is passed over, so this import adds two rows
    // and the batch after it a third.
    std::vector<model::Proxy> imported = {socks("a", "10.0.2.1", 1), socks("b", "10.0.0.1", 1080),
                                          socks("c", "10.0.2.2", 1)};
    ASSERT_TRUE(store->insert_imported(imported, std::string("I")));
    ASSERT_TRUE(store->insert_batch({ProxyInsert{socks("d", "10.0.2.3", 1), {}, {}, {}, {}}}));
    Ids added;  // the rows past the first four, the duplicate left out
    auto rows = store->list({});
    ASSERT_TRUE(rows);
    for (const auto& row : *rows)
        if (row.id > 4) added.push_back(row.id);
    ASSERT_EQ(added.size(), 3u);
    EXPECT_EQ(store->changes_since(at), (Changes{at + 2, false, added}));

    // A store moved keeps its log.
    ProxyStore moved = std::move(*store);
    // The store goes through two moves, out to a local and back into the optional. The hooks have
    // to feed the same log after both, which the deletes below show.
    store.emplace(std::move(moved));
    at = now();
    {
        auto tx = sqlite::Transaction::begin(store->connection());
        ASSERT_TRUE(tx);
        // A DELETE with a WHERE clause is reported row by row to SQLite's update hook, so the log
        // has heard ids 2 and 4 by the time the rollback makes it forget them.
        ASSERT_TRUE(store->connection().exec("DELETE FROM proxies WHERE id IN (2, 4)"));
        tx->rollback();
    }
    EXPECT_EQ(store->changes_since(at), (Changes{at, false, {}}));
    ASSERT_TRUE(store->connection().exec("DELETE FROM proxies WHERE id IN (2, 4)"));
    EXPECT_EQ(store->changes_since(at), (Changes{at + 1, false, {2, 4}}));
    // The ids are asked for out of order, with one repeated, one deleted and one that never
    // existed. The answer comes in ascending order, each row once, with the missing ones passed
    // over.
    EXPECT_EQ(shown_ids({added[2], 2, 3, 1, added[2], 100}), (Ids{1, 3, added[2]}));

    // A clear, which no row hook hears, starts the log over.
    at = now();
    {
        auto tx = sqlite::Transaction::begin(store->connection());
        ASSERT_TRUE(tx);
        // Counted before the clear, since afterwards there is nothing left to compare its return
        // value with.
        std::uint64_t stored = store->count().value_or(0);
        EXPECT_EQ(store->clear(), stored);
        ASSERT_TRUE(tx->commit());
    }
    EXPECT_EQ(store->count(), 0u);
    EXPECT_EQ(store->changes_since(at), (Changes{at + 1, true, {}}));
    EXPECT_EQ(store->changes_since(at + 1), (Changes{at + 1, false, {}}));

    // Reopened, the revisions start again: one from before reads whole.
    store.reset();
    store.emplace(open_store());
    // The new store counts from 0, so at + 1 is a revision it has not made. It answers whole with
    // its own revision, 0, from which the reader can go on.
    EXPECT_EQ(store->changes_since(at + 1), (Changes{0, true, {}}));
}

TEST_F(ChangesTest, WritesTheHooksDidNotHearAreReadWhole) {
    for (int i = 1; i <= 6; ++i)
        ASSERT_TRUE(store->add(socks("p", "10.0.0." + std::to_string(i), 1080), {}, {}));
    // A second connection to the same file. The store's hooks sit on its own connection and hear
    // nothing of what this one writes.
    auto outside = raw();
    struct Case {
        std::string name;
        std::function<void()> write;
    };
    // The cases run in order on one database, each on what the last one left. The two that clear
    // the table use DELETE without WHERE, which SQLite carries out without calling the update
    // hook, so even on the store's own connection no row is reported.
    const Case cases[] = {
        {"another connection renames a row",
         [&] { ASSERT_TRUE(outside.exec("UPDATE proxies SET name = 'x' WHERE id = 2")); }},
        {"another connection adds a row",
         [&] {
             // The row only has to satisfy the table, so every NOT NULL column without a default
             // gets some value.
             ASSERT_TRUE(
                 outside.exec("INSERT INTO proxies (name, kind, server, port, secret, dedupe_hash, "
                              "created_at, updated_at) "
                              "VALUES ('n', 'socks5', '10.0.9.9', 1, x'00', 'h', 0, 0)"));
         }},
        {"another connection deletes rows",
         [&] { ASSERT_TRUE(outside.exec("DELETE FROM proxies WHERE id IN (3, 4)")); }},
        {"the store's connection clears the table outside a transaction",
         [&] { ASSERT_TRUE(store->connection().exec("DELETE FROM proxies")); }},
        {"another connection clears the table outside a transaction",
         [&] {
             ASSERT_TRUE(store->add(socks("p", "10.0.1.1", 1080), {}, {}));
             std::uint64_t at = now();
             // Shows that the log had taken in the store's own add and was answering by rows, so
             // the whole answer after the next line comes from the outside delete alone.
             EXPECT_FALSE(store->changes_since(at - 1).whole);
             ASSERT_TRUE(outside.exec("DELETE FROM proxies"));
         }},
    };
    for (const auto& c : cases) {
        std::uint64_t at = now();
        EXPECT_EQ(store->changes_since(at), (Changes{at, false, {}})) << c.name;
        c.write();
        // The call that finds the unheard write also moves the shared counter on, so that others
        // watching the counter learn of it. The checks below compare the two.
        Changes after = store->changes_since(at);
        EXPECT_TRUE(after.whole) << c.name;
        EXPECT_GT(after.revision, at) << c.name;
        EXPECT_EQ(store->revision()->load(), after.revision) << c.name;
        // Once told, the log goes on as before: nothing more, then the store's own writes by their rows.
        EXPECT_EQ(store->changes_since(after.revision), (Changes{after.revision, false, {}})) << c.name;
        // The server is built from the revision, which rises in every round, so the add is never
        // refused as a duplicate of an earlier round's row.
        auto id = store->add(socks("q", "10.0.2." + std::to_string(after.revision), 1080), {}, {});
        ASSERT_TRUE(id) << c.name;
        EXPECT_EQ(store->changes_since(after.revision), (Changes{after.revision + 1, false, {*id}}))
            << c.name;
    }
}

}  // namespace
}  // namespace kavrel::store::test
