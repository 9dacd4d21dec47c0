// A process killed in the middle of a batch leaves the store readable with none or all of the batch.
#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <random>
#include <thread>

#include "store_fixture.hpp"

namespace kavrel::store::test {
namespace {

// Watches the rows the batch writes, from inside its transaction: tells the parent through a pipe when the
// n-th row is in, then optionally slows down so that the kill lands before the commit.
struct RowWatch {
    int fd;
    int signal_at;
    bool slow_after;
    int rows = 0;

    static void on_row(void* self, int, const char*, const char*, sqlite3_int64) {
        auto* w = static_cast<RowWatch*>(self);
        ++w->rows;
        if (w->rows == w->signal_at) (void)!::write(w->fd, "x", 1);
        if (w->slow_after && w->rows > w->signal_at) ::usleep(200);
    }
};

constexpr int kBatch = 10000;

class CrashTest : public StoreTest {
  protected:
    // Forks a child that inserts a 10,000-row batch (each row's port offset by base), waits for its signal,
    // optionally waits delay more, and kills it.
    void run_and_kill(int base, int signal_at, bool slow_after, std::chrono::microseconds delay) {
        int fds[2];
        ASSERT_EQ(::pipe(fds), 0);
        pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            ::close(fds[0]);
            auto st = ProxyStore::open(db_path, sealer());
            if (!st) ::_exit(3);
            RowWatch watch{fds[1], signal_at, slow_after};
            sqlite3_update_hook(st->connection().handle(), &RowWatch::on_row, &watch);
            std::vector<ProxyInsert> batch;
            batch.reserve(kBatch);
            for (int i = 0; i < kBatch; ++i)
                batch.push_back(ProxyInsert{socks("p" + std::to_string(i), "h" + std::to_string(base),
                                                  1 + i % 60000, "pw" + std::to_string(i)),
                                            {"t"},
                                            std::string("g"),
                                            std::nullopt,
                                            std::nullopt});
            auto r = st->insert_batch(batch);
            ::_exit(r ? 0 : 4);
        }
        ::close(fds[1]);
        char c;
        ASSERT_EQ(::read(fds[0], &c, 1), 1) << "the child reached the batch";
        ::close(fds[0]);
        if (delay.count() > 0) std::this_thread::sleep_for(delay);
        ::kill(pid, SIGKILL);
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFSIGNALED(status) || (WIFEXITED(status) && WEXITSTATUS(status) == 0));
    }
};

TEST_F(CrashTest, KilledInsideTheTransactionLeavesNone) {
    {
        auto st = open_store();
        ASSERT_TRUE(st.add(socks("before", "x", 1), {}, {}));
    }
    run_and_kill(1, kBatch / 2, true, {});
    auto st = open_store();
    auto all = st.list({});
    ASSERT_TRUE(all) << to_text(all.error());
    ASSERT_EQ(all->size(), 1u);
    EXPECT_EQ(all->front().proxy.name, "before");
    EXPECT_EQ(scalar("PRAGMA user_version"), 2);
    auto db = raw();
    auto check = db.prepare("PRAGMA integrity_check");
    ASSERT_TRUE(check && check->step().value_or(false));
    EXPECT_EQ(check->column_text(0), "ok");
    // Still writable.
    EXPECT_TRUE(st.add(socks("after", "x", 2), {}, {}));
}

TEST_F(CrashTest, KilledAtAnyMomentLeavesNoneOrAll) {
    { auto st = open_store(); }
    std::mt19937 rng(12345);
    std::size_t expected = 0;
    for (int round = 0; round < 4; ++round) {
        auto delay = std::chrono::microseconds(std::uniform_int_distribution<int>(0, 150000)(rng));
        run_and_kill(100 + round, 1, false, delay);
        auto st = open_store();
        auto all = st.list({});
        ASSERT_TRUE(all) << to_text(all.error());
        std::size_t added = all->size() - expected;
        EXPECT_TRUE(added == 0 || added == kBatch) << "round " << round << " left " << added << " rows";
        expected = all->size();
    }
}

}  // namespace
}  // namespace kavrel::store::test
