// The store's operations over a real database file.
#include <algorithm>
#include <functional>
#include "kavrel/model/identity.hpp"
#include "kavrel/model/keys.hpp"
#include "store_fixture.hpp"

namespace kavrel::store::test {
namespace {

using namespace store_error;

// Fills a ProxyInsert from the parts these tests vary and leaves its fourth member empty. The
// arguments are taken by value and moved on, so callers may pass temporaries.
ProxyInsert item(model::Proxy p, std::vector<std::string> tags = {}, std::optional<std::string> group = {},
                 std::optional<std::string> link = {}) {
    return ProxyInsert{std::move(p), std::move(tags), std::move(group), std::nullopt, std::move(link)};
}

// Throws away the value and keeps the error, so that operations with different results fit the one
// function type of a table of cases.
template <class T>
std::expected<void, StoreError> drop(std::expected<T, StoreError> r) {
    if (!r) return std::unexpected(std::move(r.error()));
    return {};
}

// The fixture opens a store with a working sealer for each test. Tests that need a failing sealer
// reset it and open their own store on the same file.
class OpsTest : public StoreTest {
  protected:
    void SetUp() override {
        StoreTest::SetUp();
        store.emplace(open_store());
    }
    // Reads through the optional without a check, so it must not be called after store.reset().
    ProxyStore& s() { return *store; }
    // Fills in the columns of a finished check through a second connection, so the tests of update
    // have a result to keep or lose without running a check.
    void mark_checked(std::int64_t id) {
        auto db = raw();
        auto st = db.prepare(
            "UPDATE proxies SET alive = 1, latency_ms = 42, exit_ip = '1.1.1.1', country_code = 'VN', "
            "checked_at = 100 WHERE id = ?1");
        ASSERT_TRUE(st);
        ASSERT_TRUE(st->bind(1, id));
        // Tests that the step gave no error, not that it gave a row: an UPDATE returns none.
        ASSERT_TRUE(st->step());
    }
    std::optional<ProxyStore> store;
};

TEST_F(OpsTest, AddStoresTrimmedColumnsAndRefusesDuplicates) {
    // The group has blanks around it and the note is nothing but blanks, so one must come back
    // trimmed and the other as no value at all.
    auto id = s().add(socks("first", "Host.Example", 1080), std::string("  g1 \t"), std::string("   "));
    ASSERT_TRUE(id);
    auto got = s().get(*id);
    ASSERT_TRUE(got && *got);
    // The server keeps its capitals in the stored proxy. Case is ignored only when endpoints are
    // compared.
    EXPECT_EQ((*got)->proxy, socks("first", "Host.Example", 1080));
    EXPECT_EQ((*got)->group, "g1");
    EXPECT_EQ((*got)->note, std::nullopt);
    EXPECT_TRUE((*got)->tags.empty());
    EXPECT_EQ((*got)->created_at, (*got)->updated_at);
    EXPECT_GT((*got)->created_at, 1600000000);
    EXPECT_FALSE((*got)->check);
    // The hash is worked out here from an empty name and a lower-case server and still finds the
    // row, so neither the name nor the case of the server counts towards it.
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM proxies WHERE kind = 'socks5' AND dedupe_hash = '" +
                     proxy_dedupe_hash(socks("", "host.example", 1080)) + "'"),
              1);

    auto dup = s().add(socks("another name", "host.EXAMPLE", 1080), {}, {});
    ASSERT_FALSE(dup);
    // The error names the row already stored, with its id and name, and not the proxy that was
    // refused.
    EXPECT_EQ(dup.error(), (StoreError{Duplicate{*id, "first"}}));
    EXPECT_EQ(to_text(dup.error()), "trùng proxy #" + std::to_string(*id) + " (first)");
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM proxies"), 1);
    EXPECT_FALSE(raw().in_transaction());
}

// A secret longer than any writer may store is refused at every door of the store, with its name; one at
// the bound is stored.
TEST_F(OpsTest, EveryWriterRefusesASecretTooLong) {
    // Only the length of the password varies between the calls, so a refusal can come from nothing
    // else.
    auto with_password = [](std::size_t bytes) {
        return model::Proxy{"p", "h", 1, model::protocol::Socks5{std::string("u"), std::string(bytes, 'p')}};
    };
    const std::string refused = "password dài quá 16384 byte";
    // Exactly at the bound the password is accepted. One byte more is refused below, which pins
    // the limit from both sides.
    auto kept = s().add(with_password(model::kMaxSecretBytes), {}, {});
    ASSERT_TRUE(kept);
    auto added = s().add(with_password(model::kMaxSecretBytes + 1), {}, {});
    ASSERT_FALSE(added);
    EXPECT_EQ(to_text(added.error()), refused);
    auto updated = s().update(
        ProxyUpdate{*kept, with_password(model::kMaxSecretBytes + 1), text_edit::Keep{}, text_edit::Keep{}});
    ASSERT_FALSE(updated);
    EXPECT_EQ(to_text(updated.error()), refused);
    auto batch = s().insert_batch({item(with_password(model::kMaxSecretBytes + 2))});
    ASSERT_FALSE(batch);
    EXPECT_EQ(to_text(batch.error()), refused);
    std::vector<model::Proxy> imported{with_password(model::kMaxSecretBytes + 3)};
    auto counts = s().insert_imported(imported, std::nullopt);
    ASSERT_FALSE(counts);
    EXPECT_EQ(to_text(counts.error()), refused);
    // Only the first row is there: none of the four refused calls stored anything.
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM proxies"), 1);
}

TEST_F(OpsTest, IdsAreNeverReused) {
    auto a = s().add(socks("a", "h", 1), {}, {});
    auto b = s().add(socks("b", "h", 2), {}, {});
    ASSERT_TRUE(a && b);
    // The row with the highest id is the one deleted. A plain INTEGER PRIMARY KEY would give that
    // id out again, as the highest left plus one; AUTOINCREMENT remembers the highest ever used.
    ASSERT_TRUE(raw().exec("DELETE FROM proxies WHERE id = " + std::to_string(*b)));
    auto c = s().add(socks("c", "h", 3), {}, {});
    ASSERT_TRUE(c);
    EXPECT_GT(*c, *b);
}

// A check result describes an endpoint, so it has to survive edits of name and group but not of
// what the proxy connects with.
TEST_F(OpsTest, UpdateKeepsOrClearsTheCheckResult) {
    auto base = socks("n", "h", 1080);
    struct Case {
        std::string name;
        model::Proxy next;
        TextEdit group;
        bool check_kept;
        std::optional<std::string> group_after;
    };
    auto renamed = base;
    renamed.name = "renamed";
    // The group column tells three edits apart: Keep leaves "g", Clear empties it, and Set with
    // nothing but blanks empties it too. A new port or password drops the check, while a server
    // that differs only in case counts as the same endpoint and keeps it.
    const Case cases[] = {
        {"name only", renamed, text_edit::Keep{}, true, "g"},
        {"group set to blanks", base, text_edit::Set{"   "}, true, std::nullopt},
        {"group cleared", base, text_edit::Clear{}, true, std::nullopt},
        {"group set trimmed", base, text_edit::Set{" new "}, true, "new"},
        {"server case only (same endpoint)", socks("n", "H", 1080), text_edit::Keep{}, true, "g"},
        {"port", socks("n", "h", 1081), text_edit::Keep{}, false, "g"},
        {"password", socks("n", "h", 1080, "other"), text_edit::Keep{}, false, "g"},
    };
    for (const auto& c : cases) {
        // Clears the row of the case before, whose endpoint would otherwise make the next add a
        // duplicate.
        ASSERT_TRUE(raw().exec("DELETE FROM proxies"));
        auto id = s().add(base, std::string("g"), std::string("note"));
        ASSERT_TRUE(id);
        // The result must be in place before the update, or a missing check afterwards would prove
        // nothing.
        mark_checked(*id);
        auto r = s().update(ProxyUpdate{*id, c.next, c.group, text_edit::Keep{}});
        ASSERT_TRUE(r) << c.name << ": " << to_text(r.error());
        auto got = s().get(*id);
        ASSERT_TRUE(got && *got) << c.name;
        EXPECT_EQ((*got)->proxy, c.next) << c.name;
        EXPECT_EQ((*got)->group, c.group_after) << c.name;
        EXPECT_EQ((*got)->note, "note") << c.name;
        EXPECT_EQ((*got)->check.has_value(), c.check_kept) << c.name;
        // The check is read only where it should exist, since in the other cases the optional is
        // empty.
        if (c.check_kept) {
            EXPECT_EQ((*got)->check->latency_ms, 42u) << c.name;
            EXPECT_EQ((*got)->check->country_code, "VN") << c.name;
        }
    }
}

TEST_F(OpsTest, UpdateErrors) {
    auto a = s().add(socks("a", "h", 1), {}, {});
    auto b = s().add(socks("b", "h", 2), {}, {});
    ASSERT_TRUE(a && b);
    // Its own endpoint is no duplicate.
    EXPECT_TRUE(s().update(ProxyUpdate{*a, socks("a2", "h", 1), text_edit::Keep{}, text_edit::Keep{}}));
    // The target now belongs to the other row, so the error must name b and not the row being
    // updated.
    auto dup = s().update(ProxyUpdate{*a, socks("a", "h", 2), text_edit::Keep{}, text_edit::Keep{}});
    ASSERT_FALSE(dup);
    EXPECT_EQ(dup.error(), (StoreError{Duplicate{*b, "b"}}));
    auto missing = s().update(ProxyUpdate{999, socks("x", "h", 9), text_edit::Keep{}, text_edit::Keep{}});
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), (StoreError{NotFound{999}}));
    EXPECT_EQ(to_text(missing.error()), "không tìm thấy proxy #999");
    // An update of an unknown id must not turn into an insert.
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM proxies WHERE name = 'x'"), 0);
}

TEST_F(OpsTest, UpdateManyGivesOneOutcomePerItem) {
    auto a = s().add(socks("a", "h", 1), {}, {});
    auto b = s().add(socks("b", "h", 2), {}, {});
    auto damaged = s().add(socks("d", "h", 3), {}, {});
    ASSERT_TRUE(a && b && damaged);
    // The tags column should hold a JSON list. Writing other text behind the store's back makes a
    // row that cannot be read, and so cannot be updated.
    ASSERT_TRUE(raw().exec("UPDATE proxies SET tags = 'oops' WHERE id = " + std::to_string(*damaged)));
    // The items run in order and see each other's changes. The third is refused because the first
    // row holds port 1, and its outcome gives that row's name as already changed to "a-new". The
    // fifth then updates the row that the third failed to change, so a refused item does not block
    // a later one.
    auto out = s().update_many({
        ProxyUpdate{*a, socks("a-new", "h", 1), text_edit::Keep{}, text_edit::Keep{}},
        ProxyUpdate{12345, socks("x", "h", 9), text_edit::Keep{}, text_edit::Keep{}},
        ProxyUpdate{*b, socks("b", "h", 1), text_edit::Keep{}, text_edit::Keep{}},
        ProxyUpdate{*damaged, socks("d2", "h", 3), text_edit::Keep{}, text_edit::Keep{}},
        ProxyUpdate{*b, socks("b-new", "h", 20), text_edit::Keep{}, text_edit::Keep{}},
    });
    ASSERT_TRUE(out) << to_text(out.error());
    // One outcome per item, in the order given. The call as a whole succeeds although three of its
    // items did not.
    std::vector<UpdateOutcome> want = {
        update_outcome::Updated{},
        update_outcome::NotFound{},
        update_outcome::Duplicate{"a-new", *a},
        update_outcome::Failed{"dữ liệu proxy #" + std::to_string(*damaged) + " bị hỏng: nhãn sai"},
        update_outcome::Updated{},
    };
    EXPECT_EQ(*out, want);
    EXPECT_EQ((*s().get(*a))->proxy.name, "a-new");
    EXPECT_EQ((*s().get(*b))->proxy.port, 20);
    // No items is a success with no outcomes, not an error.
    auto empty = s().update_many({});
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->empty());
}

TEST_F(OpsTest, UpdateManySealFailureFailsOnlyTheItem) {
    auto a = s().add(socks("a", "h", 1), {}, {});
    auto b = s().add(socks("b", "h", 2), {}, {});
    ASSERT_TRUE(a && b);
    // Closes the fixture's store first, so that only the one with the failing sealer is open on
    // the file.
    store.reset();
    // The sealer fails on its first use and works again afterwards, so the first item fails and
    // the second goes through.
    auto failing = ProxyStore::open(db_path, std::make_unique<FailingSealer>(key, 1));
    ASSERT_TRUE(failing);
    auto out =
        failing->update_many({ProxyUpdate{*a, socks("a2", "h", 1), text_edit::Keep{}, text_edit::Keep{}},
                              ProxyUpdate{*b, socks("b2", "h", 2), text_edit::Keep{}, text_edit::Keep{}}});
    ASSERT_TRUE(out);
    EXPECT_EQ((*out)[0],
              UpdateOutcome{update_outcome::Failed{"không mã hoá được dữ liệu bí mật: hỏng có chủ ý"}});
    EXPECT_EQ((*out)[1], UpdateOutcome{update_outcome::Updated{}});
    // The failed item must leave its row as it was, with the name included, although the name
    // itself is not what failed to seal.
    EXPECT_EQ((*failing->get(*a))->proxy.name, "a");
    EXPECT_EQ((*failing->get(*b))->proxy.name, "b2");
}

TEST_F(OpsTest, InsertBatchCountsDuplicatesAndCleansColumns) {
    ASSERT_TRUE(s().add(socks("old", "h", 1), {}, {}));
    // The first item carries the untidy values: tags are trimmed, empty ones dropped and repeats
    // removed, which turns five into "a" and "b" in their first order. The second and third are
    // duplicates, one of an item in the same batch and one of a stored row.
    auto report = s().insert_batch({
        item(socks("x", "h", 10), {"a", " a ", "", "b", "a"}, std::string(" grp "),
             std::string("http://l/ ")),
        item(socks("y", "H", 10)),  // same endpoint as the first item
        item(socks("z", "h", 1)),   // same as the stored row
        item(socks("w", "h", 11), {}, std::string("  "), std::string("")),
    });
    ASSERT_TRUE(report) << to_text(report.error());
    // ids holds only the rows inserted, so ids[1] belongs to the fourth item and not to the
    // second.
    ASSERT_EQ(report->ids.size(), 2u);
    EXPECT_EQ(report->duplicates, 2u);
    auto x = *s().get(report->ids[0]);
    EXPECT_EQ(x->tags, (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(x->group, "grp");
    // Unlike the group, the link is stored as given, trailing blank included. set_ip_change_link
    // is the call that trims.
    EXPECT_EQ(x->ip_change_link, "http://l/ ");
    // Looks at the column's own text: compact JSON without blanks, which reading the tags back
    // through the store would not show.
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM proxies WHERE tags = '[\"a\",\"b\"]'"), 1);
    auto w = *s().get(report->ids[1]);
    EXPECT_EQ(w->group, std::nullopt);
    // An empty link stays an empty string here and does not become a missing one, while the blank
    // group of the same item does.
    EXPECT_EQ(w->ip_change_link, "");
    auto empty = s().insert_batch({});
    ASSERT_TRUE(empty);
    EXPECT_EQ(*empty, InsertReport{});
}

// An import stores each new endpoint once with the group and nothing else, in the order of its proxies, also
// across the blocks it seals ahead of the inserts.
TEST_F(OpsTest, InsertImportedCountsDuplicatesAndKeepsOrder) {
    ASSERT_TRUE(s().add(socks("stored", "h", 1), std::string("old"), std::string("n")));
    std::vector<model::Proxy> proxies;
    // Ports run from 2 to 20001 without a repeat and leave out 1, which the stored row uses, so
    // all 20,000 are new endpoints.
    for (int i = 0; i < 20000; ++i)
        proxies.push_back(socks("p" + std::to_string(i), "h", static_cast<std::uint16_t>(i % 30000 + 2)));
    // Both duplicates come last, after every new proxy, so they cannot disturb the match between
    // position and row id checked below.
    proxies.push_back(socks("again", "H", 2));  // the first proxy's endpoint
    proxies.push_back(socks("as stored", "h", 1));
    auto counts = s().insert_imported(proxies, std::string("  grp "));
    ASSERT_TRUE(counts) << to_text(counts.error());
    // Added first, then duplicates: one within the import and one of the stored row.
    EXPECT_EQ(*counts, (ImportCounts{20000, 2}));
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM proxies"), 20001);
    // The whole import is checked with one count: trimmed group, no note, no tags, no link, no
    // check, and equal times of creation and update.
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM proxies WHERE group_name = 'grp' AND note IS NULL AND tags = '[]' "
                     "AND ip_change_link IS NULL AND created_at = updated_at AND checked_at IS NULL"),
              20000);
    // The row that was there first keeps its group and name, although the import held a proxy with
    // the same endpoint.
    auto stored = *s().get(1);
    EXPECT_EQ(stored->group, "old");
    EXPECT_EQ(stored->proxy.name, "stored");
    // Row ids follow the proxies' order, and each row holds its own proxy.
    for (int i : {0, 8191, 8192, 16384, 19999}) {
        // The stored row has id 1, so the proxy at index 0 becomes row 2 and index i becomes row i
        // + 2. The indexes tried lie at both ends of the import and around multiples of 8192.
        auto row = *s().get(i + 2);
        ASSERT_TRUE(row) << i;
        EXPECT_EQ(row->proxy, proxies[static_cast<std::size_t>(i)]) << i;
    }
    auto none = s().insert_imported({}, std::nullopt);
    ASSERT_TRUE(none);
    EXPECT_EQ(*none, ImportCounts{});
    // The connection's page cache is back to its size before the batch.
    auto cache = s().connection().prepare("PRAGMA cache_size");
    ASSERT_TRUE(cache && cache->step().value_or(false));
    // SQLite reads a negative cache_size as KiB, so -2000 is about 2 MB, its usual default.
    EXPECT_EQ(cache->column_int(0), -2000);
}

TEST_F(OpsTest, FailuresInTheMiddleRollBackTheWholeCall) {
    // One row from before every failing call. It must survive them all, and the link change needs
    // it as its target.
    ASSERT_TRUE(s().add(socks("keep", "h", 1), {}, {}));
    // The cases open stores of their own with a failing sealer, so the fixture's is closed first.
    store.reset();
    std::vector<ProxyInsert> batch;
    for (int i = 0; i < 50; ++i) batch.push_back(item(socks("n" + std::to_string(i), "b", 100 + i)));
    std::vector<ProxyInsert> large;  // prepared on several threads
    for (int i = 0; i < 3000; ++i) large.push_back(item(socks("l" + std::to_string(i), "b", 100 + i)));
    std::vector<model::Proxy> imported;  // sealed in blocks ahead of the inserts
    for (int i = 0; i < 20000; ++i)
        imported.push_back(socks("i" + std::to_string(i), "c", static_cast<std::uint16_t>(i % 60000 + 2)));
    struct Case {
        std::string name;
        int fail_at;
        std::function<std::expected<void, StoreError>(ProxyStore&)> run;
    };
    // fail_at says which use of the sealer fails. In the batches and imports it lies well inside
    // the list, so items before it have been handled when the call has to give up. The single add
    // and the link change can only fail at their first.
    const Case cases[] = {
        {"batch", 26, [&](ProxyStore& st) { return drop(st.insert_batch(batch)); }},
        {"large batch", 1500, [&](ProxyStore& st) { return drop(st.insert_batch(large)); }},
        {"import, first block", 20, [&](ProxyStore& st) { return drop(st.insert_imported(imported, {})); }},
        {"import, a later block", 17000,
         [&](ProxyStore& st) { return drop(st.insert_imported(imported, {})); }},
        {"link change", 1,
         [&](ProxyStore& st) { return drop(st.set_ip_change_link({1}, std::string("http://x"))); }},
        {"add", 1, [&](ProxyStore& st) { return drop(st.add(socks("a", "c", 1), {}, {})); }},
    };
    for (const auto& c : cases) {
        // A new store for each case, since the sealer counts its uses and the count has to start
        // again.
        auto st = ProxyStore::open(db_path, std::make_unique<FailingSealer>(key, c.fail_at));
        ASSERT_TRUE(st);
        auto r = c.run(*st);
        ASSERT_FALSE(r) << c.name;
        EXPECT_TRUE(std::holds_alternative<Seal>(r.error())) << c.name;
        // Only the row named "keep" is left, so the items that were handled before the failure
        // were taken back with it.
        EXPECT_EQ(scalar("SELECT COUNT(*) FROM proxies"), 1) << c.name;
        EXPECT_EQ(scalar("SELECT COUNT(*) FROM proxies WHERE ip_change_link IS NOT NULL"), 0) << c.name;
        // The connection is usable afterwards: no transaction was left open.
        EXPECT_FALSE(st->connection().in_transaction()) << c.name;
        // The sealer fails only at the one use it was given, so this insert works unless the
        // failed call left the connection in a bad state.
        EXPECT_TRUE(st->insert_batch({item(socks("after", "z", 1))})) << c.name;
        // Removed again, so that the next case also starts from the single row it expects to find.
        ASSERT_TRUE(raw().exec("DELETE FROM proxies WHERE name = 'after'"));
    }
}

TEST_F(OpsTest, ADatabaseFailureInTheMiddleRollsBackTheBatch) {
    // A trigger stands in for a failing disk: the 30th row cannot be written.
    ASSERT_TRUE(
        raw().exec("CREATE TRIGGER fail_30 BEFORE INSERT ON proxies WHEN NEW.name = 'n29' "
                   "BEGIN SELECT RAISE(ABORT, 'disk gone'); END"));
    // Names count from 0, so the 30th item is "n29", the one the trigger refuses. By then 29 rows
    // have been written inside the transaction.
    std::vector<ProxyInsert> batch;
    for (int i = 0; i < 60; ++i) batch.push_back(item(socks("n" + std::to_string(i), "b", 100 + i)));
    auto r = s().insert_batch(batch);
    ASSERT_FALSE(r);
    ASSERT_TRUE(std::holds_alternative<Database>(r.error()));
    EXPECT_EQ(to_text(r.error()), "lỗi cơ sở dữ liệu: disk gone");
    // The 29 rows written before the trigger fired are gone as well.
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM proxies"), 0);
    // An item that cannot be sealed further on does not hide the earlier failure.
    store.reset();
    // The sealer would fail at its 45th use, past the 30th row where the trigger fires. Items may
    // be sealed ahead of the inserts, so both errors can come up in one call, and the one for the
    // earlier item has to be returned.
    auto failing = ProxyStore::open(db_path, std::make_unique<FailingSealer>(key, 45));
    ASSERT_TRUE(failing);
    // The same batch can be used again, since the first attempt left no rows that would make its
    // items duplicates.
    r = failing->insert_batch(batch);
    ASSERT_FALSE(r);
    EXPECT_EQ(to_text(r.error()), "lỗi cơ sở dữ liệu: disk gone");
}

TEST_F(OpsTest, SetIpChangeLink) {
    auto a = s().add(socks("a", "h", 1), {}, {});
    auto b = s().add(socks("b", "h", 2), {}, {});
    ASSERT_TRUE(a && b);
    // 777 names no row and is passed over without an error, so the count returned is 2 for three
    // ids.
    auto n = s().set_ip_change_link({*a, 777, *b}, std::string("  https://change.example/x  "));
    ASSERT_TRUE(n);
    EXPECT_EQ(*n, 2u);
    EXPECT_EQ((*s().get(*a))->ip_change_link, "https://change.example/x");
    // A link of nothing but blanks removes the link. The rows still count as changed, so the
    // answer is 2 again.
    n = s().set_ip_change_link({*a, *b}, std::string("   "));
    ASSERT_TRUE(n);
    EXPECT_EQ(*n, 2u);
    EXPECT_EQ((*s().get(*b))->ip_change_link, std::nullopt);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM proxies WHERE ip_change_link IS NULL"), 2);
}

TEST_F(OpsTest, ListFilters) {
    // The file is new, so the rows get the ids 1 to 4, which the update below uses.
    ASSERT_TRUE(s().insert_batch({
        item(socks("50%_off", "a.example", 1), {}, std::string("g1")),
        item(socks("50xxoff", "b.example", 2), {}, std::string("g1")),
        item(socks("Alpha", "c.example", 3), {}, std::string("g2")),
        item(socks("beta", "back\\slash", 4)),
    }));
    // Row 4, "beta", gets no check result, so it may turn up under neither alive nor dead.
    ASSERT_TRUE(
        raw().exec("UPDATE proxies SET country_code = 'VN', alive = 1, checked_at = 1 WHERE id IN (1, 3);"
                   "UPDATE proxies SET alive = 0, checked_at = 1 WHERE id = 2"));
    // Compares by name and in order. It uses EXPECT because it returns a value, and the test of r
    // keeps a failed list from being read.
    auto names = [&](ProxyFilter f) {
        std::vector<std::string> out;
        auto r = s().list(f);
        EXPECT_TRUE(r) << to_text(r.error());
        if (r)
            for (auto& p : *r) out.push_back(p.proxy.name);
        return out;
    };
    using V = std::vector<std::string>;
    struct Case {
        std::string name;
        ProxyFilter filter;
        V want;
    };
    // The first two names differ only where "50%_off" has % and _. Unescaped in a LIKE pattern, %
    // would match one x and _ the other, and the search would find both rows. A limit of 0 means
    // no rows, not no limit, and several filters together must all hold.
    const Case cases[] = {
        {"everything", {}, V{"50%_off", "50xxoff", "Alpha", "beta"}},
        {"wildcards are literal", ProxyFilter{.search = "50%_off"}, V{"50%_off"}},
        {"case-insensitive ASCII", ProxyFilter{.search = "ALPHA"}, V{"Alpha"}},
        {"server matches", ProxyFilter{.search = "b.exam"}, V{"50xxoff"}},
        {"backslash is literal", ProxyFilter{.search = "k\\s"}, V{"beta"}},
        {"search not trimmed", ProxyFilter{.search = " Alpha"}, V{}},
        {"group exact", ProxyFilter{.group = std::string(" g1 ")}, V{"50%_off", "50xxoff"}},
        {"blank group ignored", ProxyFilter{.group = std::string("  ")},
         V{"50%_off", "50xxoff", "Alpha", "beta"}},
        {"country upper-cased", ProxyFilter{.country_code = std::string(" vn ")}, V{"50%_off", "Alpha"}},
        {"alive", ProxyFilter{.alive = true}, V{"50%_off", "Alpha"}},
        {"dead", ProxyFilter{.alive = false}, V{"50xxoff"}},
        {"combined", ProxyFilter{.group = std::string("g1"), .alive = true}, V{"50%_off"}},
        {"limit 0", ProxyFilter{.limit = 0}, V{}},
        {"limit and offset", ProxyFilter{.limit = 2, .offset = 1}, V{"50xxoff", "Alpha"}},
        {"offset only", ProxyFilter{.offset = 3}, V{"beta"}},
        {"injection text is data", ProxyFilter{.group = std::string("' OR 1=1 --")}, V{}},
    };
    for (const auto& c : cases) EXPECT_EQ(names(c.filter), c.want) << c.name;
}

TEST_F(OpsTest, GroupCountsAndMissingRows) {
    ASSERT_TRUE(s().insert_batch({item(socks("a", "h", 1), {}, std::string("b")),
                                  item(socks("b", "h", 2), {}, std::string("a")),
                                  item(socks("c", "h", 3), {}, std::string("b")), item(socks("d", "h", 4))}));
    auto counts = s().group_counts();
    ASSERT_TRUE(counts);
    // Groups come sorted by name, not in the order they were inserted, and the row without a group
    // is counted under none.
    EXPECT_EQ(*counts, (std::vector<GroupCount>{{"a", 1}, {"b", 2}}));
    auto none = s().get(424242);
    // An id without a row is a success holding an empty optional, so callers can tell it from a
    // database error.
    ASSERT_TRUE(none);
    EXPECT_FALSE(none->has_value());
}

// Many ids read with one statement: in their order, each as get gives it, ids without a row passed over, and
// a row whose kind the caller does not want never opened.
TEST_F(OpsTest, GetEachReadsTheWantedRowsInTheIdsOrder) {
    auto added = s().insert_batch({item(socks("a", "h", 1)), item(https("b", "h", 2)),
                                   item(socks("c", "h", 3)), item(socks("d", "h", 4))});
    ASSERT_TRUE(added);
    const auto& ids = added->ids;
    // Makes the third row unreadable through its tags, with its kind left as it was, so it is
    // still handed over to callers who want socks5, as an error.
    ASSERT_TRUE(raw().exec("UPDATE proxies SET tags = 'oops' WHERE id = " + std::to_string(ids[2])));
    // Makes the fourth row unreadable through its secret and gives it a kind of its own, so a case
    // can leave it out by kind alone.
    ASSERT_TRUE(
        raw().exec("UPDATE proxies SET secret = x'00', kind = 'vless' WHERE id = " + std::to_string(ids[3])));
    // Not in id order, with one id that has no row and one given twice, so the calls must follow
    // this list and not the table.
    const std::int64_t order[] = {ids[3], 999, ids[2], ids[0], ids[1], ids[0]};
    struct Case {
        std::string want;  // the kind words wanted, joined
        std::vector<std::int64_t> given;
    };
    // An id given twice is handed over twice, and 999 never. With no kind wanted, no row is handed
    // over at all.
    const Case cases[] = {
        {"socks5 https vless", {ids[3], ids[2], ids[0], ids[1], ids[0]}},
        {"socks5", {ids[2], ids[0], ids[0]}},
        {"https", {ids[1]}},
        {"vless", {ids[3]}},
        {"", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.want);
        std::vector<std::int64_t> given;
        std::vector<std::string> asked;
        s().get_each(
            order,
            [&](std::string_view kind) {
                asked.emplace_back(kind);
                // Looks for the kind within the wanted words. The test for an empty kind is needed
                // because find reports an empty string as found in any text, the empty one
                // included.
                return !kind.empty() && c.want.find(kind) != std::string::npos;
            },
            [&](std::int64_t id, std::expected<StoredProxy, StoreError> row) {
                given.push_back(id);
                auto one = s().get(id);
                // The two damaged rows must give the same error text as get does. An ASSERT here
                // leaves only this callback, not the test.
                if (id == ids[2] || id == ids[3]) {
                    ASSERT_FALSE(row);
                    ASSERT_FALSE(one);
                    EXPECT_EQ(to_text(row.error()), to_text(one.error()));
                } else {
                    ASSERT_TRUE(row);
                    ASSERT_TRUE(one && *one);
                    EXPECT_EQ(*row, **one);
                }
            });
        EXPECT_EQ(given, c.given);
        // The question is put once for each id that has a row, whatever the answers are: five
        // times for six ids, with the repeated id asked about twice and 999 not at all.
        EXPECT_EQ(asked, (std::vector<std::string>{"vless", "socks5", "socks5", "https", "socks5"}));
    }
}

// A failing statement is reported for each id, asked about with an empty kind.
TEST_F(OpsTest, GetEachReportsAFailingStatementForEveryId) {
    ASSERT_TRUE(s().add(socks("a", "h", 1), std::nullopt, std::nullopt));
    // With the table renamed, the statement that reads the rows cannot run, so the failure
    // concerns all the ids and not a single row.
    ASSERT_TRUE(raw().exec("ALTER TABLE proxies RENAME TO gone"));
    const std::int64_t ids[] = {1, 2};
    for (bool want : {true, false}) {
        std::vector<std::int64_t> given;
        s().get_each(
            ids, [&](std::string_view kind) { return kind.empty() && want; },
            [&](std::int64_t id, std::expected<StoredProxy, StoreError> row) {
                given.push_back(id);
                EXPECT_FALSE(row);
            });
        // Id 2 never had a row and is reported all the same, since without the statement the store
        // cannot know that. A caller who declines is given nothing, even though the read failed.
        EXPECT_EQ(given, (want ? std::vector<std::int64_t>{1, 2} : std::vector<std::int64_t>{}));
    }
}

// How many ids name a row, looked up one by one for a few ids and matched against the whole table for many.
TEST_F(OpsTest, CountPresent) {
    std::vector<ProxyInsert> items;
    for (int i = 0; i < 3000; ++i) items.push_back(item(socks("p", "h" + std::to_string(i), 1)));
    auto added = s().insert_batch(items);
    ASSERT_TRUE(added);
    // Of the ids 1 to 3000 every third goes, which leaves 2000 rows with gaps all through the
    // table.
    ASSERT_TRUE(raw().exec("DELETE FROM proxies WHERE id % 3 = 0"));
    // Works out the expected count from the rule alone, without the database: inside 1 to 3000 and
    // not a multiple of 3.
    auto expect = [](const std::vector<std::int64_t>& ids) {
        return static_cast<std::uint64_t>(
            std::ranges::count_if(ids, [](auto id) { return id >= 1 && id <= 3000 && id % 3 != 0; }));
    };
    // every and beyond hold 3011 ids each, few only 30. every reaches past both ends of the table,
    // negative ids included, and beyond lies mostly past its end: of 2990 to 3000 seven rows are
    // left, and the rest name nothing.
    std::vector<std::int64_t> every, few, beyond;
    for (std::int64_t id = -5; id <= 3005; ++id) every.push_back(id);
    for (std::int64_t id = 1; id <= 30; ++id) few.push_back(id);
    for (std::int64_t id = 2990; id <= 6000; ++id) beyond.push_back(id);
    for (const auto& ids : {every, few, beyond, std::vector<std::int64_t>{}, std::vector<std::int64_t>{2}}) {
        auto counted = s().count_present(ids);
        ASSERT_TRUE(counted);
        EXPECT_EQ(*counted, expect(ids)) << ids.size() << " ids";
    }
    // A plain number beside the calculated ones, so that a mistake in expect itself would show.
    EXPECT_EQ(*s().count_present(every), 2000u);
}

TEST_F(OpsTest, EveryProtocolRoundTrips) {
    using namespace model::protocol;
    // One TLS setup with its optional parts filled in, shared by several protocols, so that a part
    // lost in storing shows up as a difference.
    model::Tls tls;
    tls.server_name = "sni.example";
    tls.alpn = {"h2", "http/1.1"};
    tls.reality = model::Reality{"pk", std::string("ab")};
    // Between them the proxies use different transports and optional fields, some set and some
    // left empty, so that a missing value coming back as an empty one is noticed too. Each has its
    // own port, so none is a duplicate.
    std::vector<model::Proxy> proxies = {
        https("https", "h", 1),
        model::Proxy{"ss", "h", 2, Shadowsocks{"aes-256-gcm", "pw", std::string("obfs"), std::string("o=1")}},
        model::Proxy{"vmess", "h", 3, Vmess{"uuid", 7, "auto", model::transport::Ws{"/p", "host"}, tls}},
        model::Proxy{"vless", "2001:db8::1", 4, Vless{"uuid", std::string("xtls-rprx-vision"), {}, tls}},
        model::Proxy{"trojan", "h", 5, Trojan{"pw", model::transport::Grpc{std::string("svc")}, {}}},
        model::Proxy{"hy2", "h", 6,
                     Hysteria2{"pw", std::string("salamander"), std::string("o"), 10, 20, tls}},
        model::Proxy{"tuic", "h", 7, Tuic{"uuid", "pw", std::string("bbr"), std::string("native"), tls}},
        model::Proxy{
            "wg", "h", 8,
            WireGuard{"priv",
                      "pub",
                      std::string("psk"),
                      {"10.0.0.2/32", "fd00::2/128"},
                      1420,
                      std::vector<std::uint8_t>{1, 2, 3}}},
    };
    std::vector<ProxyInsert> batch;
    for (auto& p : proxies) batch.push_back(item(p));
    auto report = s().insert_batch(batch);
    ASSERT_TRUE(report);
    // Every proxy must have become a row before the two lists can be compared by position.
    ASSERT_EQ(report->ids.size(), proxies.size());
    auto all = s().list({});
    ASSERT_TRUE(all);
    // list returns the rows in the order they were inserted, so position i is the same proxy in
    // both.
    for (std::size_t i = 0; i < proxies.size(); ++i)
        EXPECT_EQ((*all)[i].proxy, proxies[i]) << proxies[i].name;
    // The kind is a plain column, so SQL can select by it without opening the sealed part of the
    // row.
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM proxies WHERE kind = 'wireguard'"), 1);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM proxies WHERE kind = 'https'"), 1);
}

}  // namespace
}  // namespace kavrel::store::test

namespace kavrel::store::test {

// The count moves with every committed write through the store, never with a read or a write that changed
// nothing and rolled back, and follows the store when it moves.
TEST_F(OpsTest, RevisionCountsCommittedWrites) {
    // A handle to the counter itself and not a copy of its value, so it goes on showing new
    // commits after the store has been moved.
    Revision revision = s().revision();
    auto at = [&] { return revision->load(); };
    const auto opened = at();
    auto id = s().add(socks("a", "h", 1), {}, {});
    ASSERT_TRUE(id);
    auto added = at();
    // Only growth is asked for, not a step of one, so the test does not depend on how many commits
    // a call makes.
    EXPECT_GT(added, opened);
    ASSERT_TRUE(s().list({}));
    ASSERT_TRUE(s().get(*id));
    ASSERT_TRUE(s().group_counts());
    EXPECT_EQ(at(), added);
    EXPECT_FALSE(s().add(socks("b", "H", 1), {}, {}));  // a duplicate: nothing stored
    EXPECT_EQ(at(), added);
    ASSERT_TRUE(s().set_ip_change_link({*id}, std::string("https://x.example/")));
    EXPECT_GT(at(), added);
    auto linked = at();
    ProxyStore moved = std::move(*store);
    // Run on the connection directly, past the store's own methods, and counted all the same. A
    // DELETE without WHERE reports no rows to the update hook, so the count may not depend on rows
    // being heard.
    ASSERT_TRUE(moved.connection().exec("DELETE FROM proxies"));
    EXPECT_GT(at(), linked);
    // The moved store gives out the same handle as before, not a new counter that earlier holders
    // would never see change.
    EXPECT_EQ(moved.revision(), revision);
}

}  // namespace kavrel::store::test
