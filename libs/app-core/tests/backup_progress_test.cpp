// What a long export or restore tells the page, part by part, over real stores and files; and the preview of
// a file that counts its entries without reading them.
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <algorithm>
#include <fstream>

#include "connect_fakes.hpp"
#include "kavrel/core/app_core.hpp"
#include "kavrel/core/backup/operations.hpp"
#include "kavrel/core/events.hpp"
#include "kavrel/testkit/testkit.hpp"

namespace kavrel::core {
namespace {

// Answers every file dialog with one path.
class OnePath : public DialogOps {
  public:
    std::filesystem::path path;
    DialogAnswer save_file(const FileDialog&) override { return dialog::Chosen{path}; }
    DialogAnswer open_file(const FileDialog&) override { return dialog::Chosen{path}; }
};

struct Side {
    explicit Side(const testkit::TempDir& dir, const std::string& name) {
        CorePlatform platform;
        platform.dialogs = dialogs;
        platform.events = events;
        CoreConfig config;
        config.version = "1.10.0";
        config.seal_key_file = dir / "seal.key";
        core = AppCore::open(dir / name, std::move(platform), std::move(config)).value();
    }
    std::shared_ptr<OnePath> dialogs = std::make_shared<OnePath>();
    std::shared_ptr<test::RecordingSink> events = std::make_shared<test::RecordingSink>();
    std::shared_ptr<AppCore> core;
};

std::optional<std::string> keep(const std::optional<std::string>& link) {
    return link;
}

const ProgressPace kEveryStep{std::chrono::seconds(0), std::chrono::seconds(0)};

std::string phases(const std::vector<BackupProgress>& told) {
    std::string s;
    for (const auto& p : told) {
        const char* name = p.phase == BackupPhase::File      ? "file"
                           : p.phase == BackupPhase::Saving  ? "saving"
                           : p.phase == BackupPhase::Waiting ? "waiting"
                                                             : "proxies";
        if (!s.ends_with(name)) s += (s.empty() ? "" : " ") + std::string(name);
    }
    return s;
}

// Each phase's counts grow to a total that stays the same; the last event ends the last phase.
void expect_whole(const std::vector<BackupProgress>& told) {
    ASSERT_FALSE(told.empty());
    for (std::size_t i = 0; i < told.size(); ++i) {
        EXPECT_LE(told[i].done, told[i].total) << i;
        if (i == 0 || told[i].phase != told[i - 1].phase) continue;
        EXPECT_EQ(told[i].total, told[i - 1].total) << i;
        EXPECT_GE(told[i].done, told[i - 1].done) << i;
    }
    EXPECT_EQ(told.back().done, told.back().total);
}

TEST(BackupProgress, ExportAndRestoreAreToldPartByPartToTheirEnds) {
    testkit::TempDir dir("kavrel-backup-progress");
    Side from(dir, "from");
    // More than two of the restore's blocks of 8192: the proxies are counted before the last block is saved.
    constexpr std::uint64_t kProxies = 16500;
    {
        std::vector<store::ProxyInsert> items(kProxies);
        for (std::uint64_t i = 0; i < kProxies; ++i)
            items[i].proxy = model::Proxy{"p" + std::to_string(i), "n" + std::to_string(i) + ".example", 1080,
                                          model::protocol::Socks5{std::string("u"), std::string("p")}};
        ASSERT_TRUE(from.core->store.lock()->insert_batch(items));
    }
    for (const std::string password : {"", "mật khẩu"}) {
        SCOPED_TRACE(password.empty() ? "plain" : "encrypted");
        const auto file = dir / (password.empty() ? "b.json" : "b.pxbak");
        from.dialogs->path = file;
        ASSERT_TRUE(export_backup_task(*from.core, password, kEveryStep).value());
        // The proxies listed, then the file: each of its bytes laid out, sealed (encrypted) and on the disk.
        auto told = from.events->backups_told();
        EXPECT_EQ(phases(told), "proxies file");
        expect_whole(told);
        EXPECT_EQ(told.front().total, kProxies);
        EXPECT_EQ(told.back().total, (password.empty() ? 2 : 3) * std::filesystem::file_size(file));

        // The file read and checked, each byte counted twice, from its first byte; then the proxies stored,
        // and once every entry is read, the saving of the last rows named up to the result.
        Side to(dir, "to-" + std::to_string(password.size()));
        *to.core->backup_file.lock() = file;
        auto report = restore_from_backup(*to.core, password, false, keep, kEveryStep);
        ASSERT_TRUE(report) << report.error();
        EXPECT_EQ(report->added, kProxies);
        told = to.events->backups_told();
        EXPECT_EQ(phases(told), "file proxies saving");
        expect_whole(told);
        EXPECT_EQ(told.front(), (BackupProgress{BackupPhase::File, 0, 2 * std::filesystem::file_size(file)}));
        EXPECT_EQ(told.back(), (BackupProgress{BackupPhase::Saving, 0, 0}));
        EXPECT_EQ(std::ranges::count(told, BackupPhase::Saving, &BackupProgress::phase), 1);
        // No count of the entries stands at its total while rows are still to be written.
        for (const auto& p : told) EXPECT_FALSE(p.phase == BackupPhase::Proxies && p.done == kProxies);
    }
}

TEST(BackupProgress, ALargeFileIsToldFromItsStartAndAFailedOneEndsNothing) {
    testkit::TempDir dir("kavrel-backup-large");
    // A document of two proxies padded to 64 MiB: the size alone says the restore will take long.
    const std::string entry =
        R"({"proxy":{"name":"a","server":"a.example","port":1080,"protocol":{"type":"socks5","username":null,"password":null}}})";
    std::string text =
        R"({"format":"zevrin-kavrel-backup","version":1,"proxies":[)" + entry + "," + entry + "]}";
    Side side(dir, "large");
    // Unpadded it is short: at the usual pace nothing is told, its end included.
    std::ofstream(dir / "small.json") << text;
    *side.core->backup_file.lock() = dir / "small.json";
    ASSERT_TRUE(restore_from_backup(*side.core, std::nullopt, false, keep));
    EXPECT_TRUE(side.events->backups_told().empty());

    text += std::string(64 << 20, ' ');
    std::ofstream(dir / "large.json") << text;
    *side.core->backup_file.lock() = dir / "large.json";
    auto report = restore_from_backup(*side.core, std::nullopt, false, keep);
    ASSERT_TRUE(report) << report.error();
    EXPECT_EQ(report->duplicates, 2u);
    auto told = side.events->backups_told();
    ASSERT_FALSE(told.empty());
    EXPECT_EQ(told.front(), (BackupProgress{BackupPhase::File, 0, 2 * text.size()}));
    EXPECT_EQ(told.back(), (BackupProgress{BackupPhase::Saving, 0, 0}));

    // Broken at its end: what was told stays at the file, with no end told.
    text.back() = 'x';
    std::ofstream(dir / "large.json") << text;
    *side.core->backup_file.lock() = dir / "large.json";
    EXPECT_EQ(restore_from_backup(*side.core, std::nullopt, false, keep),
              std::unexpected(std::string("Tệp sao lưu hỏng, không đọc được")));
    told = side.events->backups_told();
    ASSERT_FALSE(told.empty());
    EXPECT_EQ(phases(told), "file");
    EXPECT_LT(told.back().done, told.back().total);
}

// Another program holding the store: a short restore, which tells nothing of itself, says at once that it
// waits, and that stays its only word before the failure.
TEST(BackupProgress, AHeldStoreIsSaidAtOnce) {
    testkit::TempDir dir("kavrel-backup-held");
    const std::string entry =
        R"({"proxy":{"name":"a","server":"a.example","port":1080,"protocol":{"type":"socks5","username":null,"password":null}}})";
    std::ofstream(dir / "small.json")
        << R"({"format":"zevrin-kavrel-backup","version":1,"proxies":[)" + entry + "]}";
    Side side(dir, "held");
    *side.core->backup_file.lock() = dir / "small.json";
    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open((dir / "held" / "proxies.db").c_str(), &other), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
    auto report = restore_from_backup(*side.core, std::nullopt, false, keep);
    sqlite3_close(other);
    ASSERT_FALSE(report);
    EXPECT_EQ(report.error(), "lỗi cơ sở dữ liệu: database is locked");
    EXPECT_EQ(side.events->backups_told(), (std::vector<BackupProgress>{{BackupPhase::Waiting, 0, 0}}));
}

// A long restore that finds the store held says that it waits and stays there to the failure: the block read
// ahead of the waiting writer is not counted after it (the line went back to counting for the whole wait).
TEST(BackupProgress, AWaitIsNotFollowedByCounts) {
    testkit::TempDir dir("kavrel-backup-held-long");
    std::string text = R"({"format":"zevrin-kavrel-backup","version":1,"proxies":[)";
    for (int i = 0; i < 30000; ++i)
        text += std::string(i ? "," : "") + R"({"proxy":{"name":"p)" + std::to_string(i) +
                R"(","server":"n)" + std::to_string(i) +
                R"(.example","port":1080,"protocol":{"type":"socks5","username":null,"password":null}}})";
    std::ofstream(dir / "long.json") << text + "]}";
    Side side(dir, "held");
    *side.core->backup_file.lock() = dir / "long.json";
    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open((dir / "held" / "proxies.db").c_str(), &other), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
    auto report = restore_from_backup(*side.core, std::nullopt, false, keep, kEveryStep);
    sqlite3_close(other);
    ASSERT_FALSE(report);
    const auto told = side.events->backups_told();
    const auto wait = std::ranges::find(told, BackupPhase::Waiting, &BackupProgress::phase);
    ASSERT_NE(wait, told.end()) << phases(told);
    EXPECT_TRUE(std::all_of(wait, told.end(), [](const BackupProgress& p) {
        return p.phase == BackupPhase::Waiting;
    })) << phases(told);
}

TEST(BackupProgress, ThePreviewCountsEntriesItDoesNotRead) {
    testkit::TempDir dir("kavrel-backup-preview");
    Side side(dir, "preview");
    struct Case {
        std::string proxies;
        std::optional<std::uint64_t> count;  // none: refused as damaged
    };
    const Case cases[] = {
        {"[]", 0},
        {R"([{"proxy":5},"x",7])", 3},
        {R"([ "a\"],[" , {"b":[1,{"c":"\\"}]} ,
             3 ])",
         3},
        {R"([1e999])", std::nullopt},
        {R"([1,])", std::nullopt},
    };
    const std::string error = "Tệp sao lưu hỏng, không đọc được";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.proxies);
        side.dialogs->path = dir / "p.json";
        std::ofstream(side.dialogs->path)
            << R"({"format":"zevrin-kavrel-backup","version":1,"createdAt":9,"proxies":)" << c.proxies << "}";
        auto preview = pick_backup_task(*side.core);
        if (!c.count) {
            EXPECT_EQ(preview, std::unexpected(error));
            continue;
        }
        ASSERT_TRUE(preview && *preview);
        EXPECT_EQ((*preview)->proxies, c.count);
        EXPECT_EQ((*preview)->created_at, 9u);
        EXPECT_EQ((*preview)->has_settings, false);
    }
}

}  // namespace
}  // namespace kavrel::core
