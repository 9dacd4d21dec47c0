// A store another program holds: the wait before a statement fails, and the notice at its start that lets a
// caller say it waits.
#include <sqlite3.h>

#include <chrono>

#include "store_fixture.hpp"

namespace kavrel::store::test {
namespace {

// Another connection holding the file's write lock, as another program's open transaction does (the store is
// in WAL mode, where readers go on).
struct HeldFile {
    sqlite::Database other;
    explicit HeldFile(const std::filesystem::path& path)
        : other(*sqlite::Database::open(path, SQLITE_OPEN_READWRITE)) {
        EXPECT_TRUE(other.exec("BEGIN EXCLUSIVE"));
    }
};

TEST_F(StoreTest, AHeldFileIsWaitedForWithANoticeAtTheStartOfEachWait) {
    { auto store = open_store(); }
    auto db = sqlite::Database::open(db_path, SQLITE_OPEN_READWRITE);
    ASSERT_TRUE(db);
    ASSERT_TRUE(db->busy_timeout(200));
    int notices = 0;
    db->on_busy([&notices] { ++notices; });
    {
        HeldFile held(db_path);
        for (int attempt = 1; attempt <= 2; ++attempt) {
            const auto start = std::chrono::steady_clock::now();
            auto r = db->exec("BEGIN IMMEDIATE");
            ASSERT_FALSE(r);
            EXPECT_EQ(r.error().code & 0xff, SQLITE_BUSY);
            EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(200));
            EXPECT_EQ(notices, attempt);
        }
        // Moved, the connection keeps its wait and its notice.
        sqlite::Database moved = std::move(*db);
        EXPECT_FALSE(moved.exec("BEGIN IMMEDIATE"));
        EXPECT_EQ(notices, 3);
        moved.on_busy({});
        EXPECT_FALSE(moved.exec("BEGIN IMMEDIATE"));
        EXPECT_EQ(notices, 3);
        *db = std::move(moved);
    }
    // Let go, nothing waits and nothing is noticed.
    db->on_busy([&notices] { ++notices; });
    EXPECT_TRUE(db->exec("BEGIN IMMEDIATE; ROLLBACK"));
    EXPECT_EQ(notices, 3);
}

}  // namespace
}  // namespace kavrel::store::test
