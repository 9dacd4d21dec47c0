// Opening the store: the migration paths and what each leaves behind.
#include <sqlite3.h>
#include <sys/stat.h>

#include <fstream>
#include <iterator>

#include "store_fixture.hpp"

namespace kavrel::store::test {
namespace {

// A version 1 database as SQL: 17 columns, without ip_change_link, and user_version set to 1 at
// the end so that opening takes the file for one that has had the first step. It is test data for
// an old file, so a change to the current schema does not belong here.
constexpr const char* kVersion1 =
    "CREATE TABLE proxies (id INTEGER PRIMARY KEY AUTOINCREMENT, name TEXT NOT NULL, kind TEXT NOT NULL, "
    "server TEXT NOT NULL, port INTEGER NOT NULL CHECK (port BETWEEN 0 AND 65535), group_name TEXT, note "
    "TEXT, "
    "tags TEXT NOT NULL DEFAULT '[]', secret BLOB NOT NULL, dedupe_hash TEXT NOT NULL UNIQUE, "
    "created_at INTEGER NOT NULL, updated_at INTEGER NOT NULL, alive INTEGER CHECK (alive IN (0, 1)), "
    "latency_ms INTEGER, exit_ip TEXT, country_code TEXT, checked_at INTEGER);"
    "CREATE INDEX idx_proxies_group ON proxies (group_name);"
    "CREATE INDEX idx_proxies_country ON proxies (country_code);"
    "CREATE INDEX idx_proxies_alive ON proxies (alive, latency_ms);"
    "PRAGMA user_version=1;";

// Reads the bytes unchanged, so two reads can be compared to prove that a file was not written to.
// A file that cannot be opened reads as an empty string.
std::string read_file(const std::filesystem::path& p) {
    std::ifstream f(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
}

// Makes the file through a plain connection, so no migration of the store touches it. The
// connection goes out of scope on return, before the test opens the store. A failing ASSERT here
// leaves only this helper, and the test goes on.
void make_db(const std::filesystem::path& path, const std::string& sql) {
    auto db = sqlite::Database::open(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    ASSERT_TRUE(db);
    ASSERT_TRUE(db->exec(sql)) << sql;
}

TEST_F(StoreTest, NewFileGetsBothMigrationsAndPrivateMode) {
    { auto store = open_store(); }
    EXPECT_EQ(scalar("PRAGMA user_version"), 2);
    // Version 1 has 17 columns and the second step adds one. A new file must end up with the same
    // shape as an upgraded one.
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM pragma_table_info('proxies')"), 18);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM sqlite_master WHERE type = 'index' AND name IN "
                     "('idx_proxies_group', 'idx_proxies_country', 'idx_proxies_alive')"),
              3);
    // cid counts from 0, so 17 is the eighteenth and last column, which is where ALTER TABLE puts
    // a column it adds.
    EXPECT_EQ(scalar("SELECT cid FROM pragma_table_info('proxies') WHERE name = 'ip_change_link'"), 17);
    auto db = raw();
    auto st = db.prepare("PRAGMA journal_mode");
    ASSERT_TRUE(st && st->step().value_or(false));
    EXPECT_EQ(st->column_text(0), "wal");
    // The word struct is needed because a function of the same name hides the type.
    struct stat s {};
    ASSERT_EQ(::stat(db_path.c_str(), &s), 0);
    // The octal mask 077 keeps the permission bits of group and others: 0600 gives 0 and passes,
    // 0644 gives 044 and fails.
    EXPECT_EQ(s.st_mode & 077, 0) << "the database holds credentials: owner only";
}

TEST_F(StoreTest, VersionOneGetsOnlyTheSecondStepAndKeepsRows) {
    // The row goes in before the store ever opens the file, with a check result filled in, so the
    // test sees whether the added column costs it any of its values.
    make_db(
        db_path,
        std::string(kVersion1) +
            "INSERT INTO proxies (name, kind, server, port, secret, dedupe_hash, created_at, "
            "updated_at, checked_at, alive) VALUES ('old', 'socks5', 'h', 1080, x'00', 'abc', 5, 6, 7, 1);");
    { auto store = open_store(); }
    EXPECT_EQ(scalar("PRAGMA user_version"), 2);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM proxies WHERE name = 'old' AND checked_at = 7 AND alive = 1 AND "
                     "ip_change_link IS NULL"),
              1);
    // The first step did not run again: the indexes keep the text they were made with.
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM sqlite_master WHERE sql LIKE '%idx_proxies_group ON%'"), 1);
}

TEST_F(StoreTest, CurrentVersionRunsNoSchemaStatement) {
    { auto store = open_store(); }
    auto before = scalar("SELECT COUNT(*) FROM sqlite_master");
    {
        auto db = raw();
        // The extra table changes the count in a known way, to before + 1. Any other count after
        // the next open means that opening added or removed something.
        ASSERT_TRUE(db.exec("CREATE TABLE marker (x)"));
    }
    { auto store = open_store(); }
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM sqlite_master"), before + 1);
    EXPECT_EQ(scalar("PRAGMA user_version"), 2);
}

TEST_F(StoreTest, NewerVersionIsRefusedAndLeftUntouched) {
    // Version 3 is one above the newest version the store knows. WAL mode is recorded in the
    // file's header, so setting it here means the byte comparison at the end does not turn on a
    // change of journal mode.
    make_db(db_path, "PRAGMA journal_mode=WAL; CREATE TABLE proxies (x); PRAGMA user_version=3;");
    std::string before = read_file(db_path);
    auto r = ProxyStore::open(db_path, sealer());
    ASSERT_FALSE(r);
    // The version found comes first, then the highest one supported, in the order the message
    // prints them.
    EXPECT_EQ(r.error(), (StoreError{store_error::NewerSchema{3, 2}}));
    EXPECT_EQ(to_text(r.error()), "cơ sở dữ liệu thuộc phiên bản mới hơn (3 > 2), hãy cập nhật app");
    EXPECT_EQ(read_file(db_path), before);
}

TEST_F(StoreTest, BrokenFilesFailWithADatabaseError) {
    struct Case {
        std::string name;
        std::string content;  // written as the file, or SQL when sql is set
        bool sql;
        std::int64_t version_after;  // -1: not a database
    };
    // Each case fails at a different point: the first is no SQLite file at all, the second claims
    // version 0 although the first step's table is already there, and the third has a version no
    // step starts from.
    const Case cases[] = {
        {"text file", "this is not a database, only some text that is long enough to look like a header\n",
         false, -1},
        {"version 0 with the table already there", "CREATE TABLE proxies (id INTEGER);", true, 0},
        {"negative version", "PRAGMA user_version=-1;", true, -1},
    };
    for (const auto& c : cases) {
        // Each case needs a file of its own, since make_db would otherwise run its SQL on what the
        // case before left.
        std::filesystem::remove(db_path);
        if (c.sql) {
            make_db(db_path, c.content);
        } else {
            std::ofstream(db_path, std::ios::binary) << c.content;
        }
        std::string before = read_file(db_path);
        auto r = ProxyStore::open(db_path, sealer());
        ASSERT_FALSE(r) << c.name;
        ASSERT_TRUE(std::holds_alternative<store_error::Database>(r.error())) << c.name;
        // Only the start is compared, because what follows differs from case to case.
        EXPECT_TRUE(to_text(r.error()).starts_with("lỗi cơ sở dữ liệu: ")) << c.name;
        // Only 0 asks for these checks; -1 skips them. The table must still have its single id
        // column and the version must still be 0, so a failed step leaves no part of itself
        // behind.
        if (c.version_after == 0) {
            EXPECT_EQ(scalar("PRAGMA user_version"), 0) << c.name;
            EXPECT_EQ(scalar("SELECT COUNT(*) FROM pragma_table_info('proxies')"), 1)
                << c.name << ": rolled back";
        }
        if (!c.sql) {
            EXPECT_EQ(read_file(db_path), before) << c.name;
        }
    }
}

TEST_F(StoreTest, UnusablePathsAreADatabaseError) {
    // The string with the NUL is built with an explicit length, since from a bare literal it would
    // end at the NUL. SQLite takes paths as C strings, so an unchecked name would open as "pro",
    // which the last check of the test looks for.
    const std::pair<std::string, std::filesystem::path> cases[] = {
        {"missing folder", dir / "no" / "such" / "proxies.db"},
        {"NUL in the name", dir / std::string("pro\0xies.db", 10)},
        {"a folder", dir.path()},
    };
    for (const auto& [name, path] : cases) {
        auto r = ProxyStore::open(path, sealer());
        ASSERT_FALSE(r) << name;
        EXPECT_TRUE(std::holds_alternative<store_error::Database>(r.error())) << name;
    }
    EXPECT_FALSE(std::filesystem::exists(dir / "pro")) << "nothing made under a cut name";
}

TEST_F(StoreTest, TableConstraintsRefuseBadRows) {
    { auto store = open_store(); }
    auto db = raw();
    const char* base =
        "INSERT INTO proxies (name, kind, server, port, secret, dedupe_hash, created_at, updated_at, alive) ";
    // This row is valid and stays, so that its hash h1 is taken when the third row below tries to
    // use it.
    ASSERT_TRUE(db.exec(std::string(base) + "VALUES ('a', 'socks5', 'h', 1, x'00', 'h1', 0, 0, 1)"));
    // Each row breaks one rule and keeps the others: a port above 65535, an alive value other than
    // 0 or 1, and a hash already in the table.
    for (std::string values : {"VALUES ('b', 'socks5', 'h', 70000, x'00', 'h2', 0, 0, 1)",
                               "VALUES ('b', 'socks5', 'h', 1, x'00', 'h3', 0, 0, 2)",
                               "VALUES ('b', 'socks5', 'h', 1, x'00', 'h1', 0, 0, 0)"}) {
        auto r = db.exec(base + values);
        ASSERT_FALSE(r) << values;
        // The low byte of an extended SQLite code is the primary one. A failed CHECK is 275 and a
        // failed UNIQUE 2067, and both give 19, SQLITE_CONSTRAINT.
        EXPECT_EQ(r.error().code & 0xFF, SQLITE_CONSTRAINT) << values;
    }
}

}  // namespace
}  // namespace kavrel::store::test
