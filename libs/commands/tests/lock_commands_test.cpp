// The lock commands and the lock guard through the real dispatcher.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "harness.hpp"
#include "kavrel/core/lock/commands.hpp"
#include "kavrel/platform/read_file.hpp"

#include <fstream>

namespace kavrel::commands::test {
namespace {

// Sends commands as JSON text and compares the answers, mostly as whole strings, so key order and
// spelling are part of what is checked. Steps inside a test build on each other: a password set
// early decides which later calls are refused, and wrong attempts add up in lock.record until a
// correct one resets them. Two tests step around the dispatcher: one reads the guards off the
// command table, the other opens a core over a prepared lock.json. The status strings here stand
// for no password, a password with the app open, and a password with the app locked.
const std::string kOff =
    R"({"enabled":false,"locked":false,"waitSeconds":0,"language":"auto","theme":"system"})";
const std::string kUnlocked =
    R"({"enabled":true,"locked":false,"waitSeconds":0,"language":"auto","theme":"system"})";
const std::string kLocked =
    R"({"enabled":true,"locked":true,"waitSeconds":0,"language":"auto","theme":"system"})";
const std::string kWrongCurrent = "Mật khẩu hiện tại không đúng";

Answer fail(std::string text) {
    return std::unexpected(std::move(text));
}

// With no password stored there is nothing to compare against, so unlock succeeds and remove_lock
// accepts a wrong current. Neither may create lock.json as a side effect.
TEST(LockCommands, WithoutAPassword) {
    Harness h;
    EXPECT_EQ(h.call("lock_status"), Answer(kOff));
    EXPECT_EQ(h.call("unlock", R"({"password":""})"),
              Answer(R"({"ok":true,"waitSeconds":0,"attemptsLeft":5})"));
    EXPECT_EQ(h.call("lock_now"), fail("Chưa đặt mật khẩu khoá app"));
    EXPECT_EQ(h.call("remove_lock", R"({"current":"x"})"), Answer(kOff));
    EXPECT_FALSE(std::filesystem::exists(h.data() / "lock.json"));
    // The key is required even though its value made no difference in the call above.
    EXPECT_EQ(h.call("remove_lock"), fail("command remove_lock missing required key current"));
}

TEST(LockCommands, NewPasswordLengthsCountCharacters) {
    Harness h;
    EXPECT_EQ(h.call("set_lock_password", R"({"password":"abc"})"), fail("Mật khẩu cần ít nhất 4 ký tự"));
    // 257 is one past the upper limit; the 256-character passwords further down show that the
    // limit itself is accepted.
    EXPECT_EQ(h.call("set_lock_password", R"({"password":")" + std::string(257, 'a') + "\"}"),
              fail("Mật khẩu dài quá 256 ký tự"));
    // Four characters of three bytes each.
    EXPECT_EQ(h.call("set_lock_password", R"({"password":"ệệệệ","current":null})"), Answer(kUnlocked));
    EXPECT_EQ(h.call("unlock", R"({"password":"ệệệệ"})"),
              Answer(R"({"ok":true,"waitSeconds":0,"attemptsLeft":5})"));
    // A password is set now: current is tested (absent counts as the empty text) before the new one is
    // hashed.
    EXPECT_EQ(h.call("set_lock_password", R"({"password":")" + std::string(256, 'b') + "\"}"),
              fail(kWrongCurrent));
    // A wrong current given to set_lock_password counts as a failed attempt, just as a wrong
    // unlock does, so the command cannot be used for uncounted guesses.
    EXPECT_EQ(h.core().lock.record.lock()->failures, 1u);
    EXPECT_EQ(
        h.call("set_lock_password", R"({"current":"ệệệệ","password":")" + std::string(256, 'b') + "\"}"),
        Answer(kUnlocked));
    // The correct current password takes the count from 1 back to 0.
    EXPECT_EQ(h.core().lock.record.lock()->failures, 0u);

    struct stat st {};
    ASSERT_EQ(::stat((h.data() / "lock.json").c_str(), &st), 0);
    // The mask drops the file type bits from st_mode, leaving the permissions: read and write for
    // the owner, nothing for group or others.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(LockCommands, WrongCurrentPasswordsStartTheBackOff) {
    Harness h;
    ASSERT_EQ(h.call("set_lock_password", R"({"password":"đúng rồi"})"), Answer(kUnlocked));
    // Attempts start at 5, so four wrong ones still get the plain answer and the fifth starts the
    // wait.
    for (int i = 0; i < 4; ++i) EXPECT_EQ(h.call("remove_lock", R"({"current":"sai"})"), fail(kWrongCurrent));
    EXPECT_EQ(h.call("remove_lock", R"({"current":"sai"})"),
              fail("Sai mật khẩu quá nhiều lần, thử lại sau 30 giây"));
    // The password is correct this time, yet it is refused because the wait is checked first. Only
    // the start of the text is compared, as the seconds left depend on the clock.
    auto blocked = h.call("remove_lock", R"({"current":"đúng rồi"})");
    ASSERT_FALSE(blocked.has_value());
    EXPECT_TRUE(blocked.error().starts_with("Sai mật khẩu quá nhiều lần, thử lại sau ")) << blocked.error();
    // The refused call is not counted: five wrong attempts plus one blocked one leave the count at
    // 5.
    EXPECT_EQ(h.core().lock.record.lock()->failures, 5u);
    // unlock obeys the same wait that remove_lock started, but reports it as a normal answer with
    // ok false instead of an error.
    auto unlock = h.call("unlock", R"({"password":"đúng rồi"})");
    ASSERT_TRUE(unlock.has_value());
    EXPECT_TRUE(unlock->starts_with(R"({"ok":false,"waitSeconds":)")) << *unlock;
    EXPECT_TRUE(unlock->ends_with(R"(,"attemptsLeft":0})")) << *unlock;
}

TEST(LockCommands, LockingRefusesEveryGuardedCommandAndSurvivesARestart) {
    Harness h;
    ASSERT_EQ(h.call("set_lock_password", R"({"password":"1234"})"), Answer(kUnlocked));
    // The token put into check_run is a copy that shares its state with this one, so cancelling
    // the stored token shows up here.
    rt::CancellationToken check;
    *h.core().check_run.lock() = check;
    *h.core().backup_file.lock() = h.data() / "picked.pxbak";

    EXPECT_EQ(h.call("lock_now"), Answer(kLocked));
    // Locking also ends work begun while the app was open: the running check is cancelled and the
    // picked backup file is forgotten.
    EXPECT_TRUE(check.is_cancelled());
    EXPECT_FALSE(h.core().backup_file.lock()->has_value());
    // Locking an app that is already locked succeeds with the same answer.
    EXPECT_EQ(h.call("lock_now"), Answer(kLocked));

    // The arguments are readable and the passwords given as current are correct, so the lock is
    // the only reason left for a refusal.
    const std::pair<std::string, std::string> refused[] = {
        {"get_settings", "{}"},
        {"save_settings", R"({"settings":{}})"},
        {"set_lock_password", R"({"current":"1234","password":"5678"})"},
        {"remove_lock", R"({"current":"1234"})"},
        {"export_backup", R"({"password":null})"},
        {"pick_backup_file", "{}"},
        {"restore_backup", R"({"password":null,"restoreSettings":false})"},
    };
    for (const auto& [name, args] : refused) EXPECT_EQ(h.call(name, args), fail("App đang khoá")) << name;
    // A null mode cannot be read as settings, so the argument error wins over the lock text even
    // while locked.
    auto unreadable = h.call("save_settings", R"({"settings":{"mode":null}})");
    ASSERT_FALSE(unreadable.has_value());
    EXPECT_TRUE(unreadable.error().starts_with("invalid args `settings` for command `save_settings`: "))
        << "arguments are read before the lock: " << unreadable.error();
    EXPECT_EQ(h.call("lock_status"), Answer(kLocked));

    // A wrong attempt, then a restart: still locked, the failure still counted.
    ASSERT_EQ(h.call("unlock", R"({"password":"0000"})"),
              Answer(R"({"ok":false,"waitSeconds":0,"attemptsLeft":4})"));
    // The second core opens the same data directory while the harness's core still exists, so what
    // it knows of the lock comes from the files on disk.
    core::CoreConfig config;
    config.seal_key_file = h.dir / "config" / "seal.key";
    auto reopened = core::AppCore::open(h.data(), {}, config);
    ASSERT_TRUE(reopened.has_value());
    // The saved record has no locked field, as the file text at the end of this test shows; a
    // stored hash is what makes a core start locked.
    EXPECT_TRUE((*reopened)->lock.locked.load());
    EXPECT_EQ((*reopened)->lock.record.lock()->failures, 1u);

    // Back on the harness's own core: the right password clears the one counted failure, so
    // attemptsLeft goes from 4 to 5.
    EXPECT_EQ(h.call("unlock", R"({"password":"1234"})"),
              Answer(R"({"ok":true,"waitSeconds":0,"attemptsLeft":5})"));
    EXPECT_EQ(h.call("get_settings").has_value(), true);
    EXPECT_EQ(h.call("remove_lock", R"({"current":"1234"})"), Answer(kOff));
    // Removing the lock keeps the file and writes a null hash. An unreadable file becomes the
    // empty text and fails the comparison.
    EXPECT_EQ(platform::read_file(h.data() / "lock.json").value_or(""),
              "{\n  \"blockedUntil\": 0,\n  \"failures\": 0,\n  \"hash\": null\n}");
}

TEST(LockCommands, EveryCommandIsGuardedOrFreeAsTheLockScreenNeeds) {
    const char* const refusing[] = {"add_proxy",
                                    "add_proxy_link",
                                    "apply_routing",
                                    "bulk_edit_proxies",
                                    "cancel_check",
                                    "change_ip",
                                    "check_proxies",
                                    "check_update",
                                    "connect",
                                    "connect_first",
                                    "copy_proxies",
                                    "current_ip",
                                    "delete_dead_proxies",
                                    "delete_proxies",
                                    "disconnect",
                                    "edit_proxy",
                                    "export_backup",
                                    "get_proxy_edit",
                                    "get_routing",
                                    "get_settings",
                                    "get_traffic",
                                    "groups",
                                    "import_proxies",
                                    "install_update",
                                    "installed_apps",
                                    "leak_test",
                                    "list_proxies",
                                    "next_proxy",
                                    "open_vpn_settings",
                                    "parse_proxy_line",
                                    "pick_backup_file",
                                    "proxy_changes",
                                    "proxy_count",
                                    "proxy_rows",
                                    "remove_lock",
                                    "replace_proxy_link",
                                    "restore_backup",
                                    "rotate_now",
                                    "running_apps",
                                    "save_routing",
                                    "save_settings",
                                    "set_ip_change_link",
                                    "set_lock_password",
                                    "update_proxy"};
    // These must answer while locked: the lock screen needs the lock state and a way to unlock,
    // and lock_now may be repeated.
    const char* const free[] = {"get_status",  "platform_info", "hotkey_status",
                                "lock_status", "unlock",        "lock_now"};
    // Names missing from the table are skipped, since the set of registered commands may be
    // smaller than the lists. The count catches the opposite case: a new command left out of both
    // lists makes table.size() one larger than registered. Add each new command to exactly one
    // list, as a name in both would be counted twice.
    Table table = make_table();
    std::size_t registered = 0;
    for (const char* name : refusing)
        if (const Command* c = table.find(name)) {
            ++registered;
            EXPECT_EQ(c->guard, Guard::Locked) << name;
        }
    for (const char* name : free)
        if (const Command* c = table.find(name)) {
            ++registered;
            EXPECT_EQ(c->guard, Guard::Free) << name;
        }
    EXPECT_EQ(registered, table.size()) << "every registered command is one of the 47";
    // The loops above accept an absent name, so the commands that must exist are looked up
    // separately.
    for (const char* name :
         {"get_settings", "save_settings", "lock_status", "unlock", "lock_now", "set_lock_password",
          "remove_lock", "export_backup", "pick_backup_file", "restore_backup"})
        EXPECT_NE(table.find(name), nullptr) << name;
}

TEST(LockCommands, ACraftedLockFileIsAnsweredAtOnce) {
    testkit::TempDir dir;
    std::filesystem::create_directories(dir / "data");
    // Four billion passes over 4 TiB: never computed, counted as a wrong password.
    std::ofstream(dir / "data" / "lock.json")
        << R"({"hash":"$argon2id$v=19$m=4294967295,t=4000000000,p=1$AAAAAAAAAAAAAAAAAAAAAA$AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA"})";
    core::CoreConfig config;
    config.seal_key_file = dir / "seal.key";
    auto core = core::AppCore::open(dir / "data", {}, config);
    ASSERT_TRUE(core.has_value());
    // A file holding only a hash is enough to start locked.
    EXPECT_TRUE((*core)->lock.locked.load());
    // The fields are ok, waitSeconds and attemptsLeft: one failure out of 5 leaves 4, with no wait
    // yet.
    EXPECT_EQ(core::unlock_task(**core, "anything"), (core::UnlockResult{false, 0, 4}));
}

}  // namespace
}  // namespace kavrel::commands::test
