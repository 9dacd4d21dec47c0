// AppCore::open over a real data folder, and settings changes.
#include "kavrel/core/app_core.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <future>
#include <iterator>
#include <thread>

#include "fakes.hpp"
#include "kavrel/core/connect/system_proxy.hpp"
#include "kavrel/desktop_proxy/linux_system_proxy.hpp"
#include "kavrel/store/sqlite.hpp"
#include "kavrel/testkit/testkit.hpp"

namespace kavrel::core::test {

using namespace desktop_proxy;
namespace {

// A file that cannot be opened reads as an empty string, so comparing it with text that is not
// empty fails when the file is gone.
std::string read_file(const std::filesystem::path& p) {
    std::ifstream f(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
}

// Makes the parent folders too, so files can be planted before AppCore::open has ever run. The
// stream is a temporary, closed at the end of its statement, so the text is in the file when the
// call returns.
void write_file(const std::filesystem::path& p, std::string_view text) {
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
}

// Gives each test its own folder and fake system proxy. The data folder does not exist until the
// test or AppCore::open makes it, and the seal key lies outside it, so the two can be removed
// separately.
class OpenTest : public ::testing::Test {
  protected:
    // Has to stay the first member: data is built from it, and being destroyed last it outlives
    // the other members.
    testkit::TempDir dir{"kavrel-core"};
    std::filesystem::path data = dir / "share" / "vn.telmor.kavrel";
    std::shared_ptr<FakeSystemProxy> proxy = std::make_shared<FakeSystemProxy>();
    CoreConfig config;

    void SetUp() override { config.seal_key_file = dir / "config" / "seal.key"; }

    // A failure is recorded without stopping the test and null is returned, so the caller must
    // assert the result before using it.
    std::shared_ptr<AppCore> open() {
        auto c = AppCore::open(data, platform_with(proxy), config);
        if (!c) ADD_FAILURE() << c.error();
        return c ? *c : nullptr;
    }
};

TEST_F(OpenTest, AMissingDataFolderIsCreatedPrivate) {
    auto core = open();
    ASSERT_TRUE(core);
    EXPECT_TRUE(std::filesystem::is_directory(data / "run"));
    struct stat st {};
    ASSERT_EQ(::stat(data.c_str(), &st), 0);
    // The mask drops the file type bits; what is left must give the owner full access and nobody
    // else any.
    EXPECT_EQ(st.st_mode & 0777, 0700);
    EXPECT_TRUE(std::filesystem::exists(data / "proxies.db"));
    EXPECT_FALSE(std::filesystem::exists(data / "settings.json")) << "only the first save writes it";
    EXPECT_EQ(core->paths.settings_file, data / "settings.json");
    EXPECT_EQ(core->paths.reconnect_file, data / "ket-noi-lai.json");
    EXPECT_EQ(core->settings_snapshot(), Settings{});
    EXPECT_FALSE(core->lock.locked);
    EXPECT_EQ(core->conn.lock()->state, ConnState::Disconnected);
    EXPECT_EQ(core->conn.lock()->generation, 0u);
    EXPECT_TRUE(core->op_lock.try_acquire().has_value());
    EXPECT_EQ(proxy->gets, 0) << "no marker: the system proxy is not touched";
}

TEST_F(OpenTest, RunIsEmptiedOfFilesAndUpdateRemoved) {
    write_file(data / "run" / "config-1.json", "{}");
    write_file(data / "run" / "config-2.json", "{}");
    write_file(data / "run" / "sub" / "kept.txt", "x");
    write_file(dir / "outside.txt", "precious");
    // Three kinds of link are planted: the one to a file has to go, those to a folder and to
    // nothing have to stay.
    std::filesystem::create_symlink(dir / "outside.txt", data / "run" / "link-to-file");
    std::filesystem::create_directory_symlink(dir.path(), data / "run" / "link-to-dir");
    std::filesystem::create_symlink(dir / "missing", data / "run" / "dangling");
    write_file(data / "update" / "part" / "pkg.bin", "half");
    ASSERT_TRUE(open());
    EXPECT_FALSE(std::filesystem::exists(data / "run" / "config-1.json"));
    EXPECT_FALSE(std::filesystem::exists(data / "run" / "config-2.json"));
    // is_symlink looks at the link itself, where exists would follow it to its target.
    EXPECT_FALSE(std::filesystem::is_symlink(data / "run" / "link-to-file"));
    EXPECT_EQ(read_file(dir / "outside.txt"), "precious") << "a link is removed, never its target";
    EXPECT_TRUE(std::filesystem::exists(data / "run" / "sub" / "kept.txt"));
    EXPECT_TRUE(std::filesystem::is_symlink(data / "run" / "link-to-dir"));
    EXPECT_TRUE(std::filesystem::is_symlink(data / "run" / "dangling")) << "cannot be inspected: skipped";
    // Unlike run, whose subfolder survives, update goes with everything in it.
    EXPECT_FALSE(std::filesystem::exists(data / "update"));
}

TEST_F(OpenTest, FatalFailures) {
    // A plain file stands where the data folder should be, so the folder cannot be made.
    write_file(dir / "share" / "file-not-folder", "x");
    auto r = AppCore::open(dir / "share" / "file-not-folder", platform_with(proxy), config);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().starts_with("Không tạo được thư mục dữ liệu: ")) << r.error();

    std::filesystem::create_directories(data);
    {
        auto db = store::sqlite::Database::open(data / "proxies.db", 0x2 | 0x4);
        ASSERT_TRUE(db);
        // Version 3 is one above the 2 named as the highest known in the message below.
        ASSERT_TRUE(db->exec("PRAGMA journal_mode=WAL; PRAGMA user_version=3;"));
    }
    // Read only after the block has closed the database: the last connection to close folds the
    // WAL into the main file, so these bytes are stable and can be compared after the refused
    // open.
    std::string before = read_file(data / "proxies.db");
    // Shows the order of the steps: run is emptied before the store is opened, so this file is
    // gone although the opening fails.
    write_file(data / "run" / "stale.json", "{}");
    r = AppCore::open(data, platform_with(proxy), config);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(),
              "Không mở được kho proxy: cơ sở dữ liệu thuộc phiên bản mới hơn (3 > 2), hãy cập nhật app");
    EXPECT_EQ(read_file(data / "proxies.db"), before);
    EXPECT_FALSE(std::filesystem::exists(data / "run" / "stale.json")) << "what was deleted stays deleted";
}

TEST_F(OpenTest, BadSettingsFilesGiveDefaultsAndStayUnchanged) {
    // Four ways to be unusable: empty, cut off, a mode that is not known, and a repeated key,
    // which is refused even though both values agree.
    for (std::string text : {"", "[", R"({"mode":"vpn"})", R"({"theme":"dark","theme":"dark"})"}) {
        write_file(data / "settings.json", text);
        auto core = open();
        ASSERT_TRUE(core);
        EXPECT_EQ(core->settings_snapshot(), Settings{}) << text;
        EXPECT_EQ(read_file(data / "settings.json"), text);
    }
}

TEST_F(OpenTest, FoldersInPlaceOfItsFilesAreReadAsAbsent) {
    for (const char* name : {"settings.json", "lock.json", "system-proxy.json"})
        std::filesystem::create_directories(data / name);
    auto core = open();
    ASSERT_TRUE(core);
    EXPECT_EQ(core->settings_snapshot(), Settings{});
}

// A FIFO would block a plain open for ever and /dev/zero would fill memory: both read as unreadable.
TEST_F(OpenTest, FifosAndDeviceLinksInPlaceOfItsFilesAreReadAsUnreadable) {
    // mkfifo does not make parent folders, and nothing has created this one yet.
    std::filesystem::create_directories(data);
    ASSERT_EQ(::mkfifo((data / "settings.json").c_str(), 0600), 0);
    ASSERT_EQ(::mkfifo((data / "system-proxy.json").c_str(), 0600), 0);
    std::filesystem::create_symlink("/dev/zero", data / "lock.json");
    auto core = open();
    ASSERT_TRUE(core);
    EXPECT_EQ(core->settings_snapshot(), Settings{});
    EXPECT_FALSE(core->lock.locked);
    // An unreadable marker starts no restore, so the system proxy is not even read.
    EXPECT_EQ(proxy->gets, 0);
}

TEST_F(OpenTest, TunOnlyForcesTheMode) {
    write_file(data / "settings.json", R"({"mode":"systemProxy","theme":"dark"})");
    // Has to be set before open, which is handed the config.
    config.tun_only = true;
    auto core = open();
    ASSERT_TRUE(core);
    EXPECT_EQ(core->settings_snapshot().mode, ConnMode::Tun);
    // Only the mode is overridden; the rest of the file still counts.
    EXPECT_EQ(core->settings_snapshot().theme, Theme::Dark);
}

TEST_F(OpenTest, LockRecord) {
    struct Case {
        std::string name;
        // nullopt means there is no file at all, which differs from a file without text.
        std::optional<std::string> text;
        bool locked;
        LockFile want;
    };
    // A string as hash locks, even an empty one; a null hash does not, yet its failure count is
    // kept. The array form gives the same fields by position. One bad field drops the whole
    // record: 4294967296 is 2^32, one more than 32 unsigned bits can hold, and the good hash
    // beside it is lost as well.
    const Case cases[] = {
        {"hash", R"({"hash":"$argon2id$v=19$x","failures":3,"blockedUntil":99})", true,
         LockFile{"$argon2id$v=19$x", 3, 99}},
        {"array form", R"(["h",1,2])", true, LockFile{"h", 1, 2}},
        {"any text as hash", R"(  {"hash":"","extra":[1]} )", true, LockFile{"", 0, 0}},
        {"null hash", R"({"hash":null,"failures":2})", false, LockFile{std::nullopt, 2, 0}},
        {"missing", std::nullopt, false, LockFile{}},
        {"corrupt", R"({"hash":"h",)", false, LockFile{}},
        {"repeated key", R"({"hash":"h","hash":"h"})", false, LockFile{}},
        {"failures too big", R"({"hash":"h","failures":4294967296})", false, LockFile{}},
        {"negative block", R"({"hash":"h","blockedUntil":-1})", false, LockFile{}},
        {"text after", R"({"hash":"h"} x)", false, LockFile{}},
    };
    for (const auto& c : cases) {
        // Clears what the previous case left. In the first round neither the file nor its folder
        // exists, which remove reports as false and not as an error.
        std::filesystem::remove(data / "lock.json");
        if (c.text) write_file(data / "lock.json", *c.text);
        auto core = open();
        ASSERT_TRUE(core) << c.name;
        EXPECT_EQ(core->lock.locked.load(), c.locked) << c.name;
        // The guard is a temporary that lives until the comparison is done, so the record is read
        // under its lock.
        EXPECT_EQ(*core->lock.record.lock(), c.want) << c.name;
        EXPECT_EQ(core->lock.path, data / "lock.json");
    }
}

TEST_F(OpenTest, InvalidMarkersAreDeletedValidOnesRestoreOnce) {
    // One marker lacks its fields and the other is cut off: neither tells what to restore, so the
    // file goes and no proxy is set.
    for (std::string text : {"{}", R"({"ours":{"enabled":true)"}) {
        write_file(data / "system-proxy.json", text);
        ASSERT_TRUE(open());
        EXPECT_FALSE(std::filesystem::exists(data / "system-proxy.json")) << text;
        EXPECT_EQ(proxy->sets, 0);
    }
    // A restore that fails does not stop the opening; the marker stays for the next start.
    proxy->current = SystemProxyConfig{true, "127.0.0.1:1", std::nullopt};
    proxy->fail_sets = 1;
    proxy->partial_writes = 0;
    // "ours" equals the proxy put in place above, and "previous" is what a restore has to bring
    // back.
    write_file(data / "system-proxy.json",
               R"({"ours":{"enabled":true,"server":"127.0.0.1:1"},"previous":{"enabled":false}})");
    // Opening succeeds although its one attempt to set the proxy fails.
    ASSERT_TRUE(open());
    EXPECT_EQ(proxy->sets, 1);
    EXPECT_TRUE(std::filesystem::exists(data / "system-proxy.json"));
    // The second start tries again and succeeds: the switched-off proxy from "previous" is back,
    // and only now does the marker go.
    ASSERT_TRUE(open());
    EXPECT_EQ(proxy->current, SystemProxyConfig{});
    EXPECT_FALSE(std::filesystem::exists(data / "system-proxy.json"));
}

TEST_F(OpenTest, ACrashWhileConnectedIsRepairedAtTheNextStart) {
    // The real Linux port over its values file, as the program uses it.
    auto values = dir / "config" / "internet-settings.json";
    auto port = std::make_shared<LinuxSystemProxy>(values, false);
    SystemProxyConfig user{true, "10.0.0.1:8080", "*.lan"};
    // The user's own proxy, in place before the app first starts.
    ASSERT_TRUE(port->set(user));
    {
        auto core = AppCore::open(data, platform_with(port), config);
        ASSERT_TRUE(core);
        ASSERT_TRUE(install_system_proxy(**core, SystemProxyConfig{true, "127.0.0.1:20000", "localhost"}));
        EXPECT_EQ(port->get()->server, "127.0.0.1:20000");
        // The program dies here: nothing is restored.
    }
    // A new start on the same folder finds the marker left by install_system_proxy. The whole
    // config is compared afterwards, so the server alone coming back would not be enough.
    auto core = AppCore::open(data, platform_with(port), config);
    ASSERT_TRUE(core);
    EXPECT_EQ(*port->get(), user);
    EXPECT_FALSE(std::filesystem::exists(data / "system-proxy.json"));
}

TEST_F(OpenTest, TheStoreIsUsableAndSealedWithTheUsersKey) {
    auto core = open();
    ASSERT_TRUE(core);
    // Atomic because the other thread writes it while this one reads.
    std::atomic<bool> taken_elsewhere{false};
    // Declared outside the block on purpose: the destructor of a future from std::async waits for
    // its thread. Inside the block it would be destroyed before the store guard and wait for a
    // thread that itself waits for that guard.
    std::future<void> other;
    {
        auto store = core->store.lock();
        auto id = store->add(
            model::Proxy{"p", "h", 1, model::protocol::Socks5{std::string("u"), std::string("pw")}}, {}, {});
        ASSERT_TRUE(id);
        other = std::async(std::launch::async, [&] {
            auto again = core->store.lock();
            taken_elsewhere = true;
        });
        // Time for the other thread to reach the lock. A thread slower than this leaves the flag
        // false as well, so the wait cannot cause a wrong failure.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_FALSE(taken_elsewhere) << "held while the guard lives";
    }
    // Waits for the thread to end, so the flag is final when it is read next.
    other.get();
    EXPECT_TRUE(taken_elsewhere) << "free once the guard is gone";
    // The key exists at the latest once a proxy with a password has been stored.
    EXPECT_TRUE(std::filesystem::exists(config.seal_key_file));
}

// A seal key gone while the store holds proxies is said at the start and a new one made; a key in place, or
// none with no proxy sealed yet, is passed over without a word.
TEST_F(OpenTest, ALostSealKeyIsSaidAndANewOneMade) {
    // proxies and key_removed set the scene between two starts; said is whether the second start
    // must print the line.
    struct Case {
        const char* what;
        bool proxies;
        bool key_removed;
        bool said;
    };
    const Case cases[] = {
        {"key lost, proxies stored", true, true, true},
        {"key kept, proxies stored", true, false, false},
        {"no key yet, no proxy", false, true, false},
    };
    for (const auto& c : cases) {
        // Both the data and the key folder go, so a case inherits neither store nor key from the
        // one before.
        std::filesystem::remove_all(data);
        std::filesystem::remove_all(config.seal_key_file.parent_path());
        {
            // This core is dropped at the end of the block, which makes the open further down a
            // new start over the same folder.
            auto core = open();
            ASSERT_TRUE(core);
            if (c.proxies) {
                ASSERT_TRUE(core->store.lock()->add(
                    model::Proxy{"p", "h", 1, model::protocol::Socks5{std::string("u"), std::string("pw")}},
                    {}, {}));
            }
        }
        // Where no key was ever made this removes nothing, which is no error.
        if (c.key_removed) std::filesystem::remove(config.seal_key_file);
        // Starts after the first opening, so only what the second one prints is compared.
        testing::internal::CaptureStderr();
        auto core = open();
        // Fetched before the assertion, since an ASSERT that fails leaves the test and would leave
        // stderr captured.
        const std::string said = testing::internal::GetCapturedStderr();
        ASSERT_TRUE(core) << c.what;
        if (c.said) {
            EXPECT_EQ(said, fmt::format(fmt::runtime(kSealKeyLostLine), config.seal_key_file.string(), 1,
                                        kSealKeyMade))
                << c.what;
            EXPECT_TRUE(std::filesystem::exists(config.seal_key_file)) << c.what << ": a new key";
        } else {
            EXPECT_EQ(said, "") << c.what;
        }
    }
}

// Starts from settings that were saved and then loaded by open, so a test can tell a kept value
// from a default one.
class UpdateSettingsTest : public OpenTest {
  protected:
    std::shared_ptr<AppCore> core;
    void SetUp() override {
        // The base sets the path of the seal key, which has to be in config before open is called.
        OpenTest::SetUp();
        Settings installed;
        installed.last_proxy_id = 7;
        installed.last_seen_version = "1.9.0";
        installed.language = "vi";
        installed.routing.bypass = {"localhost"};
        // Called for its side effect: it makes the data folder, which does not exist yet. The save
        // below replaces the empty file.
        write_file(data / "settings.json", "");
        ASSERT_TRUE(installed.save(data / "settings.json"));
        core = open();
        // A fatal failure in SetUp keeps the test body from running, so the tests can use core
        // without checking it.
        ASSERT_TRUE(core);
    }
    // Takes the rotation lock for the length of the call, so a test lets go of its own rotation
    // guard before asking.
    std::optional<std::uint64_t> next_rotation() {
        auto r = core->rotation.lock();
        return r->next_at;
    }
};

TEST_F(UpdateSettingsTest, RefusedChangesLeaveEverythingAsItWas) {
    std::string before = read_file(data / "settings.json");
    Settings installed = core->settings_snapshot();
    struct Case {
        std::string name;
        std::function<void(Settings&)> edit;
        std::string error;
    };
    // One character over the limit of 128.
    std::string long_group(129, 'g');
    const Case cases[] = {
        {"0 minutes", [](Settings& s) { s.rotate_minutes = 0; }, "Số phút xoay phải từ 1 đến 1440"},
        {"1441 minutes", [](Settings& s) { s.rotate_minutes = 1441; }, "Số phút xoay phải từ 1 đến 1440"},
        {"tab in group", [](Settings& s) { s.rotate_group = "a\tb"; }, "Tên nhóm có ký tự không hợp lệ"},
        {"long group", [&](Settings& s) { s.rotate_group = long_group; }, "Tên nhóm dài quá 128 ký tự"},
    };
    for (const auto& c : cases) {
        Settings next = installed;
        // A valid change rides along with each bad one, to show that a refusal is total: the theme
        // must not slip through when another field is wrong.
        next.theme = Theme::Dark;
        c.edit(next);
        auto r = core->update_settings(next);
        ASSERT_FALSE(r) << c.name;
        EXPECT_EQ(r.error(), c.error) << c.name;
        EXPECT_EQ(core->settings_snapshot(), installed) << c.name;
        EXPECT_EQ(read_file(data / "settings.json"), before) << c.name;
    }
}

TEST_F(UpdateSettingsTest, KeptFieldsAndAcceptedValues) {
    struct Case {
        std::string name;
        std::function<void(Settings&)> edit;
        std::function<void(const Settings&)> check;
    };
    // Covers the three ways a change can be accepted: a field goes back to its installed value
    // without an error, a value is tidied (blanks around a group name are cut), or it is taken as
    // given.
    const Case cases[] = {
        {"routing and last proxy are kept",
         [](Settings& s) {
             s.last_proxy_id = 99;
             s.routing = model::Routing::make_default();
         },
         [](const Settings& s) {
             EXPECT_EQ(s.last_proxy_id, 7);
             EXPECT_EQ(s.routing.bypass, std::vector<std::string>{"localhost"});
         }},
        {"language in capitals is kept back", [](Settings& s) { s.language = "EN"; },
         [](const Settings& s) { EXPECT_EQ(s.language, "vi"); }},
        {"region language", [](Settings& s) { s.language = "pt_BR"; },
         [](const Settings& s) { EXPECT_EQ(s.language, "pt_BR"); }},
        {"null version keeps the stored one", [](Settings& s) { s.last_seen_version.reset(); },
         [](const Settings& s) { EXPECT_EQ(s.last_seen_version, "1.9.0"); }},
        {"five-part version refused", [](Settings& s) { s.last_seen_version = "1.2.3.4.5"; },
         [](const Settings& s) { EXPECT_EQ(s.last_seen_version, "1.9.0"); }},
        {"version with a letter refused", [](Settings& s) { s.last_seen_version = "1.10.0a"; },
         [](const Settings& s) { EXPECT_EQ(s.last_seen_version, "1.9.0"); }},
        {"new version", [](Settings& s) { s.last_seen_version = "1.10.0"; },
         [](const Settings& s) { EXPECT_EQ(s.last_seen_version, "1.10.0"); }},
        {"blank group is none", [](Settings& s) { s.rotate_group = "   "; },
         [](const Settings& s) { EXPECT_EQ(s.rotate_group, std::nullopt); }},
        {"group trimmed", [](Settings& s) { s.rotate_group = "  Nhóm A "; },
         [](const Settings& s) { EXPECT_EQ(s.rotate_group, "Nhóm A"); }},
        {"128 characters",
         [](Settings& s) {
             // The optional needs a value before text can be added to it. "ệ" takes three bytes in
             // UTF-8, so the name has 128 characters in 384 bytes and passes: the limit counts
             // characters.
             s.rotate_group = std::string();
             for (int i = 0; i < 128; ++i) *s.rotate_group += "ệ";
         },
         [](const Settings& s) { EXPECT_EQ(s.rotate_group->size(), 128u * 3); }},
        {"bounds 1 and 1440", [](Settings& s) { s.rotate_minutes = 1440; },
         [](const Settings& s) { EXPECT_EQ(s.rotate_minutes, 1440u); }},
    };
    for (const auto& c : cases) {
        // The cases share one core, so an accepted value stays for those after it. The refused
        // versions expect 1.9.0 and therefore have to come before the case that installs 1.10.0.
        Settings next = core->settings_snapshot();
        c.edit(next);
        auto r = core->update_settings(next);
        ASSERT_TRUE(r) << c.name << ": " << r.error();
        c.check(*r);
        EXPECT_EQ(core->settings_snapshot(), *r) << c.name;
        // Loaded afresh from disk, so the returned record, the one in memory and the saved one are
        // all shown to agree.
        EXPECT_EQ(Settings::load(data / "settings.json"), *r) << c.name << ": saved as installed";
    }
    // The core already open was given the earlier config, so the flag takes a new open to show.
    config.tun_only = true;
    auto tun_core = open();
    Settings next = tun_core->settings_snapshot();
    next.mode = ConnMode::SystemProxy;
    // Asking for another mode is no error here: the change is accepted and the mode comes back as
    // Tun.
    EXPECT_EQ(tun_core->update_settings(next)->mode, ConnMode::Tun);
}

TEST_F(UpdateSettingsTest, OnlyARotationChangeReArmsTheTimer) {
    Settings next = core->settings_snapshot();
    next.rotate_enabled = true;
    next.rotate_minutes = 5;
    ASSERT_TRUE(core->update_settings(next));
    EXPECT_FALSE(next_rotation()) << "no timer while disconnected";
    {
        // Stands in for a real connection. The block lets go of the guard before the next
        // update_settings, whose timer depends on this state.
        auto c = core->conn.lock();
        c->state = ConnState::Connected;
        c->proxy_id = 7;
    }
    // Going from 5 to 6 minutes is a rotation change, which is what arms the timer; the earlier
    // save could not, as nothing was connected.
    next.rotate_minutes = 6;
    ASSERT_TRUE(core->update_settings(next));
    auto armed = next_rotation();
    ASSERT_TRUE(armed);
    {
        auto r = core->rotation.lock();
        r->error = "lỗi cũ";
        r->next_at = 1;  // a marker to see whether it is re-armed
    }
    next.theme = Theme::Light;
    next.rotate_group = "  ";  // absent before, blanks now: the same
    ASSERT_TRUE(core->update_settings(next));
    EXPECT_EQ(next_rotation(), 1u) << "a theme change does not re-arm";
    next.rotate_order = RotateOrder::Random;
    ASSERT_TRUE(core->update_settings(next));
    // value_or(0) makes a missing timer fail too: only a time above 1 shows that the marker was
    // replaced.
    EXPECT_GT(next_rotation().value_or(0), 1u);
    auto r = core->rotation.lock();
    EXPECT_FALSE(r->error) << "re-arming with reset clears the error";
}

TEST_F(UpdateSettingsTest, AFailedSaveChangesNothing) {
    Settings installed = core->settings_snapshot();
    std::filesystem::remove(data / "settings.json");
    std::filesystem::create_directory(data / "settings.json");  // cannot be replaced by a file
    Settings next = installed;
    next.theme = Theme::Dark;
    next.rotate_enabled = true;
    auto r = core->update_settings(next);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().starts_with("Không ghi được tệp: lỗi ghi tệp cấu hình: ")) << r.error();
    // The record in memory changes only after the file has been written, so a failed save leaves
    // the old one in force.
    EXPECT_EQ(core->settings_snapshot(), installed);
    EXPECT_FALSE(next_rotation()) << "the rotation timer is not touched";
}

}  // namespace
}  // namespace kavrel::core::test

namespace kavrel::core::test {
namespace {

// Checks that installing a record and setting its timer act as one step even when two threads save
// at the same time.
TEST_F(UpdateSettingsTest, RacingSavesLeaveTheTimerFollowingTheInstalledRecord) {
    // Two saves at once, one switching rotation on and one off: whichever is installed last, the armed
    // timer must agree with it.
    {
        auto c = core->conn.lock();
        c->state = ConnState::Connected;
        c->proxy_id = 7;
    }
    // Which save wins depends on the scheduler, so many rounds are run to meet both orders and the
    // overlaps between them.
    for (int round = 0; round < 200; ++round) {
        Settings on = core->settings_snapshot();
        on.rotate_enabled = true;
        on.theme = Theme::Dark;
        Settings off = on;
        off.rotate_enabled = false;
        off.theme = Theme::Light;
        // The lambdas hold references to on and off, which live until both results have been
        // fetched below.
        auto a = std::async(std::launch::async, [&] { return core->update_settings(on); });
        auto b = std::async(std::launch::async, [&] { return core->update_settings(off); });
        ASSERT_TRUE(a.get());
        ASSERT_TRUE(b.get());
        // Read after both saves have returned, so the record and the timer are final for this
        // round.
        bool enabled = core->settings_snapshot().rotate_enabled;
        // If the two steps could interleave, the record of one save might end up with the timer of
        // the other: rotation on without a time, or off with one still set.
        EXPECT_EQ(next_rotation().has_value(), enabled) << "round " << round;
    }
}

}  // namespace
}  // namespace kavrel::core::test

namespace kavrel::core::test {
namespace {

TEST_F(UpdateSettingsTest, LanguageRule) {
    // The accepted ones are "auto", two or three small letters, and two small letters with an
    // underscore and two capitals. Case, separator and length all count: "en_US" with a further
    // "_x", or "en-US" with a hyphen, is refused.
    const std::pair<std::string, bool> cases[] = {
        {"auto", true},   {"vi", true},      {"en", true},       {"fil", true},
        {"pt_BR", true},  {"zh_TW", true},   {"", false},        {"AUTO", false},
        {"EN", false},    {"e", false},      {"eng_", false},    {"en-US", false},
        {"en_us", false}, {"en_USA", false}, {"en_US_x", false}, {"english", false},
    };
    for (const auto& [language, accepted] : cases) {
        Settings next = core->settings_snapshot();
        // Back to "vi" before each case, so a refused language has a known value to fall back on
        // and not the one accepted in the round before.
        next.language = "vi";
        ASSERT_TRUE(core->update_settings(next));
        next.language = language;
        // Flipped in each round, so there is a real change beside the language whose saving can be
        // checked.
        next.theme = next.theme == Theme::Dark ? Theme::Light : Theme::Dark;
        auto r = core->update_settings(next);
        ASSERT_TRUE(r) << language;
        EXPECT_EQ(r->language, accepted ? language : "vi") << language;
        EXPECT_EQ(r->theme, next.theme) << language << ": the rest of the change is saved";
    }
}

}  // namespace
}  // namespace kavrel::core::test
