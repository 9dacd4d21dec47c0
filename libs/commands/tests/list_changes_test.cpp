// proxy_changes and proxy_rows through the dispatcher: after each kind of write, the rows named as changed
// since the revision a list was read at, read again and put in place of that list's rows, give the list as
// it now stands.
#include <gtest/gtest.h>

#include <functional>
#include <map>

#include "check_support.hpp"
#include "kavrel/core/check/check.hpp"
#include "kavrel/core/check/records.hpp"
#include "kavrel/core/list/delete.hpp"
#include "kavrel/core/list/list.hpp"
#include "list_fixture.hpp"

namespace kavrel::commands::test {
namespace {

struct Changed {
    std::uint64_t revision = 0;
    bool whole = false;
    std::vector<std::int64_t> ids;
};

Changed changes(Harness& h, std::uint64_t since) {
    json::Value v = parsed(h.call("proxy_changes", fmt::format(R"({{"since":{}}})", since)));
    Changed c;
    if (const json::Value* r = v.find("revision")) c.revision = r->uinteger;
    if (const json::Value* w = v.find("whole")) c.whole = w->boolean;
    if (const json::Value* ids = v.find("ids"))
        for (const auto& id : ids->array) c.ids.push_back(static_cast<std::int64_t>(id.uinteger));
    return c;
}

// The list as the page holds it: each row's JSON text by id.
using Held = std::map<std::int64_t, std::string>;

Held held(const json::Value& rows) {
    Held out;
    for (const auto& row : rows.array)
        out[static_cast<std::int64_t>(row.find("id")->uinteger)] = json::dump(row);
    return out;
}

Held listed(Harness& h) {
    return held(parsed(h.call("list_proxies", R"({"filter":{}})")));
}

std::string ids_json(const std::vector<std::int64_t>& ids) {
    std::string out = "[";
    for (std::int64_t id : ids) out += (out.size() > 1 ? "," : "") + std::to_string(id);
    return out + "]";
}

void save_check(Harness& h, std::int64_t id, bool alive) {
    std::string hash;
    {
        auto guard = h.core().store.lock();
        auto st = guard->connection().prepare("SELECT dedupe_hash FROM proxies WHERE id = ?1");
        ASSERT_TRUE(st && st->bind(1, id) && st->step().value_or(false));
        hash = std::string(st->column_text(0));
    }
    core::RunProgress progress(1);
    core::CheckItem item;
    item.id = id;
    item.alive = alive;
    item.latency_ms = 80;
    item.exit_ip = "203.0.113.7";
    item.country_code = "de";
    core::save_check_result(h.core(), progress, item, hash);
}

TEST(ProxyChanges, TheChangedRowsReadAgainGiveTheListAfterEachKindOfWrite) {
    struct Case {
        std::string kind;
        std::function<void(Harness&)> before;                      // writes the list is read after
        std::function<std::vector<std::int64_t>(Harness&)> write;  // gives the ids it touched
        bool whole = false;
    };
    auto none = [](Harness&) {};
    const Case cases[] = {
        {"add", none, [](Harness& h) { return std::vector{add_link(h, "http://10.0.9.1:80#new")}; }},
        {"rename", none,
         [](Harness& h) {
             ok(h.call("update_proxy", R"({"id":2,"name":"renamed","group":"G","note":"n"})"));
             return std::vector<std::int64_t>{2};
         }},
        {"edit", none,
         [](Harness& h) {
             save_check(h, 3, true);
             ok(h.call("replace_proxy_link", R"({"id":3,"link":"socks5://u:p@10.0.9.3:1080"})"));
             return std::vector<std::int64_t>{3};
         }},
        {"bulk edit and group rename", none,
         [](Harness& h) {
             ok(h.call("bulk_edit_proxies",
                       R"({"ids":[4,1,4,99],"edit":{"group":{"value":"G2"},"rename":{"prefix":"P"}}})"));
             return std::vector<std::int64_t>{1, 4};
         }},
        {"import", none,
         [](Harness& h) {
             Held before = listed(h);
             ok(h.call(
                 "import_proxies",
                 R"({"text":"10.0.8.1:81\n10.0.0.2:80\n10.0.8.2:82","group":"I","defaultPlain":"http"})"));
             std::vector<std::int64_t> added;
             for (const auto& [id, row] : listed(h))
                 if (!before.contains(id)) added.push_back(id);
             EXPECT_EQ(added.size(), 2u);
             return added;
         }},
        {"check result", none,
         [](Harness& h) {
             save_check(h, 5, false);
             return std::vector<std::int64_t>{5};
         }},
        {"IP-change link", none,
         [](Harness& h) {
             ok(h.call("set_ip_change_link", R"({"id":2,"link":"https://change.example/x"})"));
             return std::vector<std::int64_t>{2};
         }},
        {"delete", none,
         [](Harness& h) {
             EXPECT_EQ(ok(h.call("delete_proxies", R"({"ids":[4,2,77]})")), "2");
             return std::vector<std::int64_t>{2, 4};
         }},
        {"delete dead",
         [](Harness& h) {
             save_check(h, 1, false);
             save_check(h, 5, false);
             save_check(h, 3, true);
         },
         [](Harness& h) {
             ok(h.call("delete_dead_proxies"));
             return std::vector<std::int64_t>{1, 5};
         }},
        {"delete all", none,
         [](Harness& h) {
             EXPECT_EQ(ok(h.call("delete_proxies", R"({"ids":[5,4,3,2,1,6]})")), "5");
             return std::vector<std::int64_t>{};
         },
         true},
        {"rolled back", none,
         [](Harness& h) {
             auto guard = h.core().store.lock();
             EXPECT_TRUE(guard->connection()
                             .exec("BEGIN; UPDATE proxies SET name = 'x'; DELETE FROM proxies WHERE id = 1; "
                                   "ROLLBACK")
                             .has_value());
             return std::vector<std::int64_t>{};
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.kind);
        Harness h;
        for (int i = 1; i <= 5; ++i) add_link(h, fmt::format("http://10.0.0.{}:80#p{}", i, i));
        c.before(h);
        const std::uint64_t at = changes(h, 0).revision;
        Held list = listed(h);

        std::vector<std::int64_t> touched = c.write(h);
        Changed since = changes(h, at);
        EXPECT_EQ(since.whole, c.whole);
        if (c.whole) {
            list = listed(h);
        } else {
            EXPECT_EQ(since.ids, touched);
            for (std::int64_t id : since.ids) list.erase(id);
            list.merge(
                held(parsed(h.call("proxy_rows", fmt::format(R"({{"ids":{}}})", ids_json(since.ids))))));
        }
        EXPECT_EQ(list, listed(h));
        // From the revision answered on, nothing has changed.
        Changed after = changes(h, since.revision);
        EXPECT_FALSE(after.whole);
        EXPECT_TRUE(after.ids.empty());
    }
}

// Each row's id and name as the file holds them, read by a connection of its own.
std::map<std::int64_t, std::string> names_in_file(store::sqlite::Database& db) {
    std::map<std::int64_t, std::string> out;
    auto st = db.prepare("SELECT id, name FROM proxies");
    EXPECT_TRUE(st);
    while (st && st->step().value_or(false)) out[st->column_int(0)] = std::string(st->column_text(1));
    return out;
}

std::map<std::int64_t, std::string> names_held(const Held& list) {
    std::map<std::int64_t, std::string> out;
    for (const auto& [id, row] : list) out[id] = parsed(row).find("name")->text;
    return out;
}

TEST(ProxyChanges, WritesTheStoreDidNotMakeAreReadWholeAndTheListEqualsTheFile) {
    struct Case {
        std::string kind;
        std::function<void(Harness&, store::sqlite::Database&)> write;
    };
    auto exec = [](store::sqlite::Database& db, const char* sql) { EXPECT_TRUE(db.exec(sql)) << sql; };
    const Case cases[] = {
        {"a rename by another program",
         [&](Harness&, store::sqlite::Database& db) {
             exec(db, "UPDATE proxies SET name = 'đổi tên', group_name = 'G' WHERE id IN (2, 3)");
         }},
        {"an import by another program",
         [&](Harness&, store::sqlite::Database& db) {
             exec(db,
                  "INSERT INTO proxies (name, kind, server, port, secret, dedupe_hash, created_at, "
                  "updated_at) VALUES ('a', 'http', '10.0.7.1', 80, x'00', 'ha', 0, 0), ('b', 'http', "
                  "'10.0.7.2', 80, x'00', 'hb', 0, 0)");
         }},
        {"a delete by another program",
         [&](Harness&, store::sqlite::Database& db) { exec(db, "DELETE FROM proxies WHERE id IN (1, 4)"); }},
        {"a clear by another program outside a transaction",
         [&](Harness&, store::sqlite::Database& db) { exec(db, "DELETE FROM proxies"); }},
        {"a clear through the store's connection outside a transaction",
         [&](Harness& h, store::sqlite::Database&) {
             auto guard = h.core().store.lock();
             exec(guard->connection(), "DELETE FROM proxies");
         }},
        {"a delete of rows another program deleted first",
         [&](Harness& h, store::sqlite::Database& db) {
             exec(db, "DELETE FROM proxies WHERE id = 5");
             EXPECT_EQ(ok(h.call("delete_proxies", R"({"ids":[5]})")), "0");
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.kind);
        Harness h;
        for (int i = 1; i <= 5; ++i) add_link(h, fmt::format("http://10.0.0.{}:80#p{}", i, i));
        auto outside = store::sqlite::Database::open(h.data() / "proxies.db", 0x00000002 /* read-write */);
        ASSERT_TRUE(outside);
        const std::uint64_t at = changes(h, 0).revision;
        Held list = listed(h);
        ASSERT_EQ(names_held(list), names_in_file(*outside));

        c.write(h, *outside);
        Changed since = changes(h, at);
        EXPECT_TRUE(since.whole);
        EXPECT_GT(since.revision, at);
        list = listed(h);
        EXPECT_EQ(names_held(list), names_in_file(*outside));
        Changed after = changes(h, since.revision);
        EXPECT_FALSE(after.whole);
        EXPECT_TRUE(after.ids.empty());
    }
}

TEST(ProxyChanges, RevisionsNotKnownAnswerWhole) {
    Harness h;
    add_link(h, "http://10.0.0.1:80");
    add_link(h, "http://10.0.0.2:80");
    Changed now = changes(h, 0);
    EXPECT_FALSE(now.whole);
    EXPECT_EQ(now.ids, (std::vector<std::int64_t>{1, 2}));
    EXPECT_EQ(ok(h.call("proxy_changes", fmt::format(R"({{"since":{}}})", now.revision + 1))),
              fmt::format(R"({{"revision":{},"whole":true,"ids":[]}})", now.revision));
}

TEST(ProxyRows, RowsOfTheIdsInIdOrder) {
    Harness h;
    for (int i = 1; i <= 3; ++i) add_link(h, fmt::format("http://10.0.0.{}:80", i));
    json::Value all = parsed(h.call("list_proxies", R"({"filter":{}})"));
    EXPECT_EQ(ok(h.call("proxy_rows", R"({"ids":[3,9,1,3]})")),
              "[" + json::dump(all.array[0]) + "," + json::dump(all.array[2]) + "]");
    EXPECT_EQ(ok(h.call("proxy_rows", R"({"ids":[]})")), "[]");
    EXPECT_EQ(ok(h.call("proxy_rows", R"({"ids":[-4]})")), "[]");
}

// The page never asks for more rows at once than the change log names; an argument of more ids is refused
// as it is read, saying the cap, so that a long list sent from the page never becomes millions of values.
TEST(ProxyRows, MoreIdsThanThePageAsksForAtOnceAreRefusedSayingTheCap) {
    Harness h;
    add_link(h, "http://10.0.0.1:80");
    json::Value row = parsed(h.call("list_proxies", R"({"filter":{}})")).array.at(0);
    auto ids = [](std::size_t n) {
        std::string out = R"({"ids":[1)";
        out.reserve(n * 2 + 16);
        for (std::size_t i = 1; i < n; ++i) out += ",1";
        return out + "]}";
    };
    EXPECT_EQ(ok(h.call("proxy_rows", ids(core::kRowsAtOnce))), "[" + json::dump(row) + "]");
    const std::string refused = "invalid args for command `proxy_rows`: more than 250000 ids";
    EXPECT_EQ(h.call("proxy_rows", ids(core::kRowsAtOnce + 1)), Answer(std::unexpected(refused)));
    EXPECT_EQ(h.call("proxy_rows", ids(10 * core::kRowsAtOnce)), Answer(std::unexpected(refused)));
}

// Deleting every stored row clears the table; a row added after the choice is kept and the rows go one by
// one, telling their progress as they go.
TEST(DeleteProxies, EveryRowClearsTheTableAndARowAddedMeanwhileStays) {
    auto sink = std::make_shared<RecordingSink>();
    core::CorePlatform platform;
    platform.events = sink;
    Harness h(platform);
    std::vector<std::int64_t> chosen;
    for (int i = 1; i <= 6; ++i) chosen.push_back(add_link(h, fmt::format("http://10.0.0.{}:80", i)));
    chosen.push_back(100);  // chosen ids without a row do not matter

    std::int64_t added = add_link(h, "http://10.0.1.1:80");
    auto kept = core::delete_proxies(h.core(), chosen, core::DeletePace{{}, {}});
    ASSERT_TRUE(kept);
    EXPECT_EQ(*kept, 6u);
    EXPECT_EQ(held(parsed(h.call("list_proxies", R"({"filter":{}})"))).count(added), 1u);
    std::vector<core::DeleteProgress> told = sink->deleting();
    ASSERT_GE(told.size(), 2u);
    // The rows counted as they go, then the saving of the change named once, last, before the answer.
    EXPECT_EQ(told.back(), (core::DeleteProgress{chosen.size(), chosen.size(), true}));
    told.pop_back();
    for (std::size_t i = 0; i < told.size(); ++i) {
        EXPECT_FALSE(told[i].saving);
        EXPECT_EQ(told[i].total, chosen.size());
        EXPECT_LT(told[i].done, chosen.size());
        if (i > 0) EXPECT_GT(told[i].done, told[i - 1].done);
    }

    for (int i = 2; i <= 4; ++i) add_link(h, fmt::format("http://10.0.1.{}:80", i));
    const std::size_t before = sink->deleting().size();
    chosen = {added, added + 1, added + 2, added + 3, 5000};
    EXPECT_EQ(ok(h.call("delete_proxies", fmt::format(R"({{"ids":{}}})", ids_json(chosen)))), "4");
    EXPECT_EQ(ok(h.call("list_proxies", R"({"filter":{}})")), "[]");
    EXPECT_EQ(sink->deleting().size(), before);  // a clear tells no progress
    {
        auto guard = h.core().store.lock();
        EXPECT_EQ(guard->count(), 0u);
    }
    // New rows still get new ids.
    EXPECT_GT(add_link(h, "http://10.0.2.1:80"), added + 3);
}

}  // namespace
}  // namespace kavrel::commands::test
