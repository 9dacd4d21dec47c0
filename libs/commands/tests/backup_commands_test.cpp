// Backups through the real dispatcher: export, pick and restore over real stores and files, with the file
// dialogs scripted.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "check_support.hpp"
#include "desktop_fakes.hpp"
#include "harness.hpp"
#include "kavrel/core/backup/container.hpp"
#include "kavrel/core/backup/operations.hpp"
#include "kavrel/json/parse.hpp"
#include "kavrel/model/proxy_json.hpp"
#include "kavrel/platform/read_file.hpp"

namespace kavrel::commands::test {
namespace {

// Answer holds either a command's reply text or its error text. Building the error side here lets
// a test compare a whole call with one EXPECT_EQ, so a success that happens to carry the same
// words still fails.
Answer fail(std::string text) {
    return std::unexpected(std::move(text));
}

// 50 * 1024 * 1024 bytes, the figure that the refusal message words as 50 MB.
constexpr std::size_t kFiftyMebibytes = 52'428'800;

// One proxy of every kind, each with its credentials.
const char* const kEveryKind[] = {
    R"({"name":"http","server":"h1.example","port":8080,"protocol":{"type":"http","username":"u","password":"p1","tls":{"server_name":"s","insecure":true,"alpn":["h2"],"fingerprint":null,"reality":null}}})",
    R"({"name":"socks","server":"10.0.0.2","port":1080,"protocol":{"type":"socks5","username":"u","password":"p2"}})",
    R"({"name":"ss","server":"ss.example","port":8388,"protocol":{"type":"shadowsocks","method":"aes-256-gcm","password":"p3","plugin":null,"plugin_opts":null}})",
    R"({"name":"vmess","server":"vm.example","port":443,"protocol":{"type":"vmess","uuid":"11111111-1111-1111-1111-111111111111","alter_id":0,"security":"auto","transport":{"type":"ws","path":"/p","host":null},"tls":null}})",
    R"({"name":"vless","server":"vl.example","port":443,"protocol":{"type":"vless","uuid":"22222222-2222-2222-2222-222222222222","flow":null,"transport":null,"tls":{"server_name":"r","insecure":false,"alpn":[],"fingerprint":"chrome","reality":{"public_key":"jNXHt1yRo0vDuchQlIP6Z0ZvjT3KtzVI-T4E7RoLJS0","short_id":"ab"}}}})",
    R"({"name":"trojan","server":"tj.example","port":443,"protocol":{"type":"trojan","password":"p4","transport":null,"tls":null}})",
    R"({"name":"hy2","server":"hy.example","port":443,"protocol":{"type":"hysteria2","password":"p5","obfs":null,"obfs_password":null,"up_mbps":10,"down_mbps":null,"tls":{"server_name":null,"insecure":false,"alpn":[],"fingerprint":null,"reality":null}}})",
    R"({"name":"tuic","server":"2001:db8::1","port":443,"protocol":{"type":"tuic","uuid":"33333333-3333-3333-3333-333333333333","password":"p6","congestion_control":"bbr","udp_relay_mode":null,"tls":{"server_name":null,"insecure":false,"alpn":[],"fingerprint":null,"reality":null}}})",
    R"({"name":"wg","server":"wg.example","port":51820,"protocol":{"type":"wire_guard","private_key":"yAnz5TF+lXXJte14tji3zlMNq+hd2rYUIgJBgB3fBmk=","peer_public_key":"xTIBA5rboUvnH4htodjb6e697QjLERt1NAB4mZqp8Dg=","pre_shared_key":"2FBg8TyfL4qz7FnoJP8mJBe/dEX6EAHFwrPYIdlyaOU=","local_address":["10.7.0.2/32"],"mtu":1420,"reserved":[1,2,3]}})",
};

// One app with its own store, settings and scripted desktop. Tests that move a backup between
// machines make two of them, and what passes from one to the other is the file that both dialogs
// are told to choose.
struct Side {
    // The file limit in force; the tests of its edges make it 50 MiB, a size they can fill in moments.
    explicit Side(std::size_t limit = core::kBackupMaxBytes) : h(platform(), config(limit)) {}

    std::shared_ptr<FakeDialogs> dialogs = std::make_shared<FakeDialogs>();
    std::shared_ptr<FakeDesktop> desktop = std::make_shared<FakeDesktop>();
    std::shared_ptr<RecordingSink> events = std::make_shared<RecordingSink>();
    // Must stay below the three fakes. Members are initialised in declaration order, and building
    // h calls platform(), which copies those pointers; placed above them, h would read pointers
    // that are not yet constructed.
    Harness h;

    // The fakes are shared rather than handed over, so a test can go on scripting answers and
    // reading recorded calls through Side while the core uses the same objects.
    core::CorePlatform platform() {
        core::CorePlatform p;
        p.dialogs = dialogs;
        p.desktop = desktop;
        p.events = events;
        return p;
    }
    static core::CoreConfig config(std::size_t limit) {
        core::CoreConfig c;
        c.backup_max_bytes = limit;
        return c;
    }

    // Takes the store lock for the length of the call and returns copies, so the result can be
    // compared after later commands have changed the store. A failed listing throws through
    // value() instead of passing for an empty store.
    std::vector<store::StoredProxy> rows() {
        auto store = h.core().store.lock();
        return store->list(store::ProxyFilter{}).value();
    }
    // Returns void because ASSERT_TRUE needs that: on failure it returns from this helper and
    // marks the test failed, while the calling test carries on. The lock is released on return,
    // before the next command needs it.
    void add(std::vector<store::ProxyInsert> items) {
        auto store = h.core().store.lock();
        ASSERT_TRUE(store->insert_batch(items).has_value());
    }
};

// Builds one insert per entry of kEveryKind, in that order, so index 1 is the socks proxy. Other
// tests rely on both the order and the count of nine.
std::vector<store::ProxyInsert> every_kind() {
    std::vector<store::ProxyInsert> items;
    int i = 0;
    for (const char* text : kEveryKind) {
        store::ProxyInsert item;
        item.proxy = model::parse_proxy(text).value();
        // Even positions (0, 2, 4, 6, 8) get a group, note, tags and link; odd ones leave them
        // unset. One round trip thus covers both present and absent fields. The note holds a tab,
        // a line break and non-ASCII letters, which JSON must escape or carry unchanged.
        if (i % 2 == 0) {
            item.group = "Nhóm " + std::to_string(i);
            item.note = "ghi chú\tdòng\n2";
            item.tags = {"a", "b"};
            item.ip_change_link = "https://change.example/ip?key=bí-mật" + std::to_string(i);
        }
        items.push_back(std::move(item));
        ++i;
    }
    return items;
}

// A stored row without its id and times, as the restore must reproduce it.
std::string content(const store::StoredProxy& r) {
    // Flattens the row into one string so that a mismatch prints readably. An absent optional
    // becomes "-", and tags become their count followed by the first one, so {"a","b"} reads "2a".
    return model::to_json(r.proxy) + " " + r.group.value_or("-") + " " + r.note.value_or("-") + " " +
           std::to_string(r.tags.size()) + (r.tags.empty() ? "" : r.tags[0]) + " " +
           r.ip_change_link.value_or("-");
}

TEST(BackupCommands, ExportThenRestoreEveryKindEncryptedAndPlain) {
    struct Case {
        std::string password;
        bool restore_settings;
    };
    // The four cases cross plain and encrypted files with settings restored and left alone. Each
    // builds fresh Sides, so nothing carries over from the case before.
    for (const Case& c :
         {Case{"", false}, Case{"", true}, Case{"mật khẩu sao lưu", true}, Case{"k", false}}) {
        const bool encrypted = !c.password.empty();
        SCOPED_TRACE(c.password + (c.restore_settings ? " with settings" : " without settings"));
        Side from;
        from.add(every_kind());
        // The id of the last used proxy belongs to this machine. Setting it here gives the export
        // something to leave out: the plain file is checked for lastProxyId below, and the target
        // must keep its own 42.
        from.h.core().settings.lock()->last_proxy_id = 3;
        // These values differ from the defaults, so a restored setting can be told from an
        // untouched one. The language also takes effect at once, which is why the export dialog
        // below is expected with a Vietnamese title.
        ASSERT_TRUE(from.h.call("save_settings",
                                R"({"settings":{"theme":"dark","rotateMinutes":20,"language":"vi"}})"));

        auto file = from.h.dir / "backup.bak";
        from.dialogs->choose(file);
        std::string args =
            c.password.empty() ? R"({"password":null})" : R"({"password":")" + c.password + "\"}";
        EXPECT_EQ(from.h.call("export_backup", args),
                  Answer(R"({"fileName":"backup.bak","proxies":9,"encrypted":)" +
                         std::string(encrypted ? "true" : "false") + "}"));
        ASSERT_EQ(from.dialogs->shown.size(), 1u);
        EXPECT_EQ(from.dialogs->shown[0].title, "Lưu tệp sao lưu");
        EXPECT_EQ(from.dialogs->shown[0].extensions, std::vector<std::string>{encrypted ? "pxbak" : "json"});
        struct stat st {};
        ASSERT_EQ(::stat(file.c_str(), &st), 0);
        // Owner read and write and nothing more. The plain form holds passwords in clear text, as
        // the search for p2 below shows, so the mode must not depend on the umask of whoever runs
        // the app.
        EXPECT_EQ(st.st_mode & 0777, 0600u);
        auto bytes = platform::read_file(file).value();
        // Whether the file is a container is judged from its bytes, not its name: backup.bak has
        // the same extension in both cases.
        EXPECT_EQ(core::is_backup_container(bytes), encrypted);
        if (!encrypted) {
            EXPECT_EQ(bytes.find("lastProxyId"), std::string::npos);
            EXPECT_EQ(bytes.find("lastSeenVersion"), std::string::npos);
            EXPECT_NE(bytes.find("\"password\": \"p2\""), std::string::npos);
        }

        Side to;
        to.h.core().settings.lock()->last_proxy_id = 42;
        to.dialogs->choose(file);
        auto preview = to.h.call("pick_backup_file");
        std::string size = std::to_string(bytes.size());
        // An encrypted file reveals just its name and size before the password is given, so the
        // remaining fields are null. For a plain file this line compares the preview with itself
        // and so checks that the call succeeded; its text is checked next.
        EXPECT_EQ(
            preview,
            Answer(encrypted ? R"({"fileName":"backup.bak","size":)" + size +
                                   R"(,"encrypted":true,"proxies":null,"hasSettings":null,"createdAt":null})"
                             : preview.value_or("")));
        // A plain file can be counted without a password. The comparison stops at createdAt
        // because that value changes from run to run.
        if (!encrypted) {
            EXPECT_TRUE(
                preview->starts_with(R"({"fileName":"backup.bak","size":)" + size +
                                     R"(,"encrypted":false,"proxies":9,"hasSettings":true,"createdAt":)"))
                << *preview;
        }
        std::string restore = R"({"password":)" +
                              (c.password.empty() ? std::string("null") : "\"" + c.password + "\"") +
                              R"(,"restoreSettings":)" + (c.restore_settings ? "true" : "false") + "}";
        EXPECT_EQ(to.h.call("restore_backup", restore),
                  Answer(R"({"added":9,"duplicates":0,"errors":[],"errorCount":0,"settingsRestored":)" +
                         std::string(c.restore_settings ? "true" : "false") + R"(,"settingsError":null})"));

        // Rows are compared position by position, so this also checks that a restore keeps the
        // order of the exported store, not just its contents.
        auto want = from.rows(), got = to.rows();
        ASSERT_EQ(got.size(), want.size());
        for (std::size_t i = 0; i < got.size(); ++i) EXPECT_EQ(content(got[i]), content(want[i]));

        auto settings = to.h.core().settings_snapshot();
        // Holds in all four cases: even when the settings are restored, the target's own last
        // proxy id stays 42 and is not replaced by the source's 3.
        EXPECT_EQ(settings.last_proxy_id, 42);
        EXPECT_EQ(settings.theme == core::Theme::Dark, c.restore_settings);
        // 20 comes from the file; 10 is the default that a fresh Side keeps when the settings are
        // not asked for.
        EXPECT_EQ(settings.rotate_minutes, c.restore_settings ? 20u : 10u);
        // Restoring settings reaches the desktop exactly once, while a restore of proxies alone
        // must not touch it.
        EXPECT_EQ(to.desktop->calls.size(), c.restore_settings ? 1u : 0u);

        // The pick is used up; picked again, every entry is a duplicate.
        EXPECT_EQ(to.h.call("restore_backup", restore), fail("Chưa chọn tệp sao lưu"));
        to.dialogs->choose(file);
        ASSERT_TRUE(to.h.call("pick_backup_file"));
        auto again = to.h.call("restore_backup", restore);
        ASSERT_TRUE(again.has_value());
        // The second restore meets nine entries that are already stored. They are counted as
        // duplicates and neither added again nor reported as errors.
        EXPECT_TRUE(again->starts_with(R"({"added":0,"duplicates":9,)")) << *again;
    }
}

// A store whose backup passes the 50 MiB that once bounded a readable file: written and read back whole,
// plain and encrypted, with the progress of each told as it goes.
TEST(BackupCommands, ABackupLargerThanFiftyMebibytesIsWrittenAndReadBack) {
    Side from;
    std::vector<store::ProxyInsert> items;
    const auto kinds = every_kind();
    // Cycles through the nine kinds, so entry 10 is again the socks proxy (10 % 9 = 1). The server
    // name is made unique for each row, since entries sharing a key would be dropped as duplicates
    // and the counts below would fall short.
    for (int i = 0; i < 30'000; ++i) {
        store::ProxyInsert item = kinds[static_cast<std::size_t>(i) % kinds.size()];
        item.proxy.server = "n" + std::to_string(i) + ".example";
        // The notes alone come to 30,000 * 1,800 = 54,000,000 bytes, already above 52,428,800
        // before names, servers and JSON syntax are added. The letter changes with the row, so
        // neighbouring rows that were swapped would not compare equal.
        item.note = std::string(1800, static_cast<char>('a' + i % 26));
        items.push_back(std::move(item));
    }
    from.add(std::move(items));
    const auto want = from.rows();

    for (const std::string password : {"", "mật khẩu sao lưu"}) {
        SCOPED_TRACE(password.empty() ? "plain" : "encrypted");
        const auto file = from.h.dir / (password.empty() ? "big.json" : "big.pxbak");
        from.dialogs->choose(file);
        // The plain round sends an empty string where other tests send null or leave the key out.
        // Both mean no password, as the restore below shows by reading the file without one.
        auto exported = from.h.call("export_backup", R"({"password":")" + password + R"("})");
        ASSERT_TRUE(exported.has_value()) << exported.error();
        EXPECT_NE(exported->find(R"("proxies":30000)"), std::string::npos) << *exported;
        EXPECT_GT(std::filesystem::file_size(file), kFiftyMebibytes);

        Side to;
        to.dialogs->choose(file);
        ASSERT_TRUE(to.h.call("pick_backup_file"));
        const std::string args = password.empty()
                                     ? std::string(R"({"restoreSettings":false})")
                                     : R"({"password":")" + password + R"(","restoreSettings":false})";
        auto restored = to.h.call("restore_backup", args);
        ASSERT_TRUE(restored.has_value()) << restored.error();
        EXPECT_TRUE(restored->starts_with(R"({"added":30000,"duplicates":0,"errors":[],"errorCount":0,)"))
            << *restored;
        auto got = to.rows();
        ASSERT_EQ(got.size(), want.size());
        // ASSERT rather than EXPECT, so that one shifted row stops the loop at its index instead
        // of printing thousands of long notes.
        for (std::size_t i = 0; i < got.size(); ++i) ASSERT_EQ(content(got[i]), content(want[i])) << i;
    }

    // Told at every step when the pace allows it: the proxies written or gone through, of all (beside the
    // file's own part).
    const core::ProgressPace every_step{std::chrono::seconds(0), std::chrono::seconds(0)};
    from.events->clear();
    from.dialogs->choose(from.h.dir / "paced.json");
    // Calls the core function directly because the pace is an argument of it and not part of the
    // command's JSON. Events are cleared first, so that what is counted below belongs to this
    // export and not to the two before it.
    ASSERT_TRUE(core::export_backup_task(from.h.core(), std::nullopt, every_step));
    Side to;
    to.dialogs->choose(from.h.dir / "paced.json");
    ASSERT_TRUE(to.h.call("pick_backup_file"));
    // The link check passed here returns each link unchanged, so no entry is altered by it and the
    // run is about progress alone.
    ASSERT_TRUE(core::restore_from_backup(
        to.h.core(), std::nullopt, false,
        core::LinkCheck([](const std::optional<std::string>& link) { return link; }), every_step));
    for (auto* side : {&from, &to}) {
        // Works on a copy of the recorded events, so dropping the other phases here leaves the
        // full record for the check of the last event after the loop.
        auto told = side->events->backing_up();
        std::erase_if(told,
                      [](const core::BackupProgress& p) { return p.phase != core::BackupPhase::Proxies; });
        ASSERT_FALSE(told.empty());
        for (std::size_t i = 0; i < told.size(); ++i) {
            EXPECT_EQ(told[i].total, 30'000u);
            EXPECT_LE(told[i].done, 30'000u);
            // Equal neighbours are allowed, steps backwards are not: a progress bar fed from these
            // numbers never jumps back.
            if (i > 0) EXPECT_GE(told[i].done, told[i - 1].done);
        }
        // The export counts its proxies to their total; the restore counts the entries handed on and then
        // names the saving of the last rows, its last word before the result.
        if (side == &from)
            EXPECT_EQ(told.back().done, 30'000u);
        else
            EXPECT_LT(told.back().done, 30'000u);
    }
    EXPECT_EQ(to.events->backing_up().back(), (core::BackupProgress{core::BackupPhase::Saving, 0, 0}));
}

// Runs several exports on one Side, so the order matters: each step queues its own dialog answer,
// and state such as the lock and the language is set just before the step that needs it.
TEST(BackupCommands, ExportDialogAndPasswordRules) {
    Side s;
    s.add(every_kind());
    const std::string dir = s.h.dir.path().string();

    // No answer has been queued, which the fake treats as the user closing the dialog. A cancelled
    // export is a success with the reply null, not an error.
    EXPECT_EQ(s.h.call("export_backup", "{}"), Answer("null")) << "cancelled";
    EXPECT_EQ(s.dialogs->shown.back().title, "Save backup file");
    EXPECT_EQ(s.dialogs->shown.back().filter_name, "Backup (JSON)");
    ASSERT_TRUE(s.dialogs->shown.back().default_name.has_value());
    EXPECT_TRUE(s.dialogs->shown.back().default_name->starts_with("zevrin-kavrel-"));
    EXPECT_TRUE(s.dialogs->shown.back().default_name->ends_with(".json"));

    // Stands for a chosen place that has no path on the local disk. This must come back as an
    // error, unlike a cancelled dialog.
    s.dialogs->answers.push_back(core::dialog::NotLocal{});
    EXPECT_EQ(s.h.call("export_backup", R"({"password":"x"})"), fail("Không dùng được đường dẫn này"));
    EXPECT_EQ(s.dialogs->shown.back().filter_name, "Encrypted backup");

    s.dialogs->choose(s.h.dir / "long.pxbak");
    // 257 is the first refused length and 256 the last accepted one; both sides of the edge are
    // tried here.
    EXPECT_EQ(s.h.call("export_backup", R"({"password":")" + std::string(257, 'a') + "\"}"),
              fail("Mật khẩu sao lưu dài quá 256 ký tự"));
    std::string multibyte;
    // 256 letters that take several bytes each in UTF-8. The password is accepted although it is
    // far longer than 256 bytes, so the limit counts characters.
    for (int i = 0; i < 256; ++i) multibyte += "ệ";
    s.dialogs->choose(s.h.dir / "long.pxbak");
    EXPECT_TRUE(s.h.call("export_backup", R"({"password":")" + multibyte + "\"}").has_value());

    // Locked while the dialog is open: nothing is written.
    ASSERT_TRUE(s.h.call("set_lock_password", R"({"password":"1234"})"));
    s.dialogs->choose(s.h.dir / "locked.json");
    // The hook runs after the command has started and while its dialog is showing. A check of the
    // lock made just at the start would miss this, so the export has to look again once the dialog
    // has returned.
    s.dialogs->while_open = [&] { s.h.core().lock.locked = true; };
    EXPECT_EQ(s.h.call("export_backup", "{}"), fail("App đang khoá"));
    EXPECT_FALSE(std::filesystem::exists(s.h.dir / "locked.json"));
    // Taken away before the next export; left in place, the hook would lock the app again during
    // each later dialog.
    s.dialogs->while_open = nullptr;
    s.h.core().lock.locked = false;

    // An existing file is replaced whole; a folder that cannot take the file leaves nothing behind.
    std::ofstream(s.h.dir / "old.json") << std::string(100000, 'x');
    s.dialogs->choose(s.h.dir / "old.json");
    ASSERT_TRUE(s.h.call("export_backup", "{}"));
    EXPECT_TRUE(platform::read_file(s.h.dir / "old.json").value().starts_with("{\n  \"format\""));
    // The folder "missing" does not exist, so the write fails with the system's own error, which
    // the message carries along. The loop below then makes sure that no temporary file stays
    // behind in the parent folder.
    s.dialogs->choose(s.h.dir / "missing" / "x.json");
    auto failed = s.h.call("export_backup", "{}");
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error(), "Không ghi được tệp sao lưu: No such file or directory (os error 2)");
    for (const auto& e : std::filesystem::directory_iterator(s.h.dir.path()))
        EXPECT_FALSE(e.path().filename().string().ends_with(".tmp")) << e.path();

    // Changed directly in the settings, with no command in between: the dialog texts follow the
    // language in force at the time of the call.
    s.h.core().settings.lock()->language = "vi";
    EXPECT_EQ(s.h.call("export_backup", "{}"), Answer("null"));
    EXPECT_EQ(s.dialogs->shown.back().title, "Lưu tệp sao lưu");
    EXPECT_EQ(s.dialogs->shown.back().filter_name, "Sao lưu (JSON)");
}

// The text in rest is put after the proxies array inside the top-level object, so it must bring
// its own leading comma, as in ,"settings":null. The fixed createdAt of 5 is what the preview test
// expects to read back.
std::string plain_backup(const std::string& proxies, const std::string& rest = "") {
    return R"({"format":"zevrin-kavrel-backup","version":1,"createdAt":5,"proxies":[)" + proxies + "]" +
           rest + "}";
}

// The name and server are raw JSON and must include their quotes. The extra text lands beside
// "proxy" in the entry, not inside it, and needs a leading comma; group, note, tags and
// ipChangeLink go there.
std::string entry(const std::string& name, const std::string& server, int port = 1,
                  const std::string& extra = "") {
    return R"({"proxy":{"name":)" + name + R"(,"server":)" + server + R"(,"port":)" + std::to_string(port) +
           R"(,"protocol":{"type":"socks5","username":null,"password":null}})" + extra + "}";
}

// The thirteen entries must be fully accounted for: five added (A, the unnamed one, C, D, E), one
// duplicate (B) and seven refused (F to L). Adding or moving an entry shifts the reported indexes,
// which count from 1.
TEST(BackupCommands, RestoreCleansAndRefusesEntries) {
    Side s;
    std::string tags40, list;
    for (int i = 0; i < 40; ++i) tags40 += (i ? "," : "") + std::string("\"t") + std::to_string(i) + "\"";
    const std::string entries[] = {
        entry(R"("  A  ")", R"("  a.example  ")", 1,
              R"(,"group":" G ","note":" n ","tags":[" x ","x","", "y"])"),
        entry(R"("B")", R"("a.example")", 1),  // same key as the first: a duplicate
        entry(R"("")", R"("b.example")", 2, R"(,"tags":[)" + tags40 + "]"),
        entry(R"("C")", R"("c.example")", 3, R"(,"ipChangeLink":"ftp://c.example/")"),
        entry(R"("D")", R"("d.example")", 4, R"(,"ipChangeLink":"  HTTP://d.example/x  ")"),
        entry(R"("E")", "\"" + std::string(253, 'e') + "\"", 5),
        entry(R"("F")", "\"" + std::string(254, 'f') + "\"", 6),
        entry(R"("G")", R"("g example")", 7),
        entry(R"("H")", R"("u@h.example")", 8),
        entry(R"("I")", R"("i.example/x")", 9),
        entry(R"("J")", R"("j.example")", 0),
        R"({"proxy":{"name":"K"}})",
        entry(R"("L")", R"("l.example")", 10, R"(,"tags":null)"),
    };
    for (const auto& e : entries) list += (list.empty() ? "" : ",") + e;
    std::ofstream(s.h.dir / "b.json") << plain_backup(list);
    s.dialogs->choose(s.h.dir / "b.json");
    ASSERT_TRUE(s.h.call("pick_backup_file"));
    // An empty password is fine for a plain file. Asking for settings that the file lacks does not
    // undo the proxies: the five are added and the missing part is reported in settingsError.
    EXPECT_EQ(
        s.h.call("restore_backup", R"({"password":"","restoreSettings":true})"),
        Answer(
            R"({"added":5,"duplicates":1,"errors":[)"
            R"({"index":7,"reason":"Máy chủ không hợp lệ"},{"index":8,"reason":"Máy chủ không hợp lệ"},)"
            R"({"index":9,"reason":"Máy chủ không hợp lệ"},{"index":10,"reason":"Máy chủ không hợp lệ"},)"
            R"({"index":11,"reason":"Cổng phải từ 1 đến 65535"},{"index":12,"reason":"Mục hỏng, không đọc được"},)"
            R"({"index":13,"reason":"Mục hỏng, không đọc được"}],"errorCount":7,"settingsRestored":false,)"
            R"("settingsError":"Tệp không có phần cài đặt"})"));
    auto rows = s.rows();
    ASSERT_EQ(rows.size(), 5u);
    EXPECT_EQ(rows[0].proxy.name, "A");
    EXPECT_EQ(rows[0].proxy.server, "a.example");
    EXPECT_EQ(rows[0].group, "G");
    EXPECT_EQ(rows[0].note, "n");
    // From " x ", "x", "" and "y": the tags are trimmed first, which makes the first two equal,
    // then the repeat and the blank are dropped.
    EXPECT_EQ(rows[0].tags, (std::vector<std::string>{"x", "y"}));
    // An empty name is replaced by one made from the kind, server and port.
    EXPECT_EQ(rows[1].proxy.name, "socks5 b.example:2");
    // Of the forty tags t0 to t39, the first 32 are kept, so the last is t31. Too many tags
    // shorten the list and do not refuse the entry.
    EXPECT_EQ(rows[1].tags.size(), 32u);
    EXPECT_EQ(rows[1].tags.back(), "t31");
    EXPECT_EQ(rows[2].ip_change_link, std::nullopt) << "a refused link is dropped silently";
    // The scheme is matched without regard to case, the spaces around the link are removed, and
    // its spelling is otherwise kept.
    EXPECT_EQ(rows[3].ip_change_link, "HTTP://d.example/x");
    // 253 characters is the longest server name accepted; the entry with 254 is among the refused
    // ones above.
    EXPECT_EQ(rows[4].proxy.server.size(), 253u);
}

// A record holding a key in a form import refuses is refused on its own, with the key named; the rest of the
// file (the other entries and the settings) is still restored.
TEST(BackupCommands, RestoreRefusesKeysThatImportRefuses) {
    Side s;
    const std::string wg_key = "yAnz5TF+lXXJte14tji3zlMNq+hd2rYUIgJBgB3fBmk=";
    // Both other keys are valid, so a refusal can come only from the pre-shared key, the one the
    // message names.
    auto wireguard = [&](const std::string& psk) {
        return R"({"proxy":{"name":"wg","server":"wg.example","port":51820,"protocol":{"type":"wire_guard",)"
               R"("private_key":")" +
               wg_key + R"(","peer_public_key":")" + wg_key + R"(","pre_shared_key":")" + psk +
               R"(","local_address":["10.7.0.2/32"]}}})";
    };
    auto reality = [](const std::string& key, const std::string& short_id) {
        return R"({"proxy":{"name":"r","server":"r.example","port":443,"protocol":{"type":"vless","uuid":"u",)"
               R"("tls":{"insecure":false,"alpn":[],"reality":{"public_key":")" +
               key + R"(","short_id":")" + short_id + R"("}}}}})";
    };
    // The same 16-byte key is used with two methods below: it fits the 128-bit one and is
    // restored, and is too short for the 256-bit one, which needs 32 bytes.
    auto shadowsocks = [](const std::string& method, const std::string& password) {
        return R"({"proxy":{"name":"ss","server":"ss.example","port":8388,"protocol":{"type":"shadowsocks",)"
               R"("method":")" +
               method + R"(","password":")" + password + R"("}}})";
    };
    const std::string reality_key = "jNXHt1yRo0vDuchQlIP6Z0ZvjT3KtzVI-T4E7RoLJS0";
    const std::string wg_text = "Khoá WireGuard PresharedKey không hợp lệ (cần base64 32 byte)";
    const struct {
        std::string entry;
        std::string reason;  // empty: restored
    } cases[] = {
        {wireguard("AAAAAAAAAAA="), wg_text},          // 8 bytes
        {wireguard("AAAAAAAAAAAAAAAAAAAA"), wg_text},  // 15 bytes
        {wireguard("2FBg8TyfL4qz7FnoJP8mJBe/dEX6EAHFwrPYIdlyaOU="), ""},
        {reality("pk", "ab"), "Khoá công khai REALITY không hợp lệ (cần base64url 32 byte)"},
        {reality(reality_key, "abc"),
         "Short id REALITY không hợp lệ (cần tối đa 16 chữ số hex, số chữ số chẵn)"},
        {reality(reality_key, "ab"), ""},
        {shadowsocks("2022-blake3-aes-256-gcm", "bEgQd2KyVofhl0bponTcXg=="),
         "Khoá Shadowsocks 2022 không hợp lệ (cần base64 32 byte)"},
        {shadowsocks("2022-blake3-aes-128-gcm", "bEgQd2KyVofhl0bponTcXg=="), ""},
        {entry(R"("socks")", R"("s.example")", 1080), ""},
    };
    std::string list, errors;
    std::size_t added = 0, refused = 0;
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        list += (i ? "," : "") + cases[i].entry;
        if (cases[i].reason.empty()) {
            ++added;
            continue;
        }
        ++refused;
        // The expected errors are built in file order with positions counted from 1. Restored
        // entries advance the position too, so the refused ones here are 1, 2, 4, 5 and 7.
        errors += (errors.empty() ? "" : ",") + std::string(R"({"index":)") + std::to_string(i + 1) +
                  R"(,"reason":")" + cases[i].reason + R"("})";
    }
    std::ofstream(s.h.dir / "b.json") << plain_backup(list, R"(,"settings":{"theme":"dark"})");
    s.dialogs->choose(s.h.dir / "b.json");
    ASSERT_TRUE(s.h.call("pick_backup_file"));
    EXPECT_EQ(s.h.call("restore_backup", R"({"password":null,"restoreSettings":true})"),
              Answer(R"({"added":)" + std::to_string(added) + R"(,"duplicates":0,"errors":[)" + errors +
                     R"(],"errorCount":)" + std::to_string(refused) +
                     R"(,"settingsRestored":true,"settingsError":null})"));
    auto rows = s.rows();
    ASSERT_EQ(rows.size(), added);
    // Row 0 is the third case, because the two WireGuard entries before it were refused and left
    // no row.
    EXPECT_EQ(std::get<model::protocol::WireGuard>(rows[0].proxy.protocol).pre_shared_key,
              "2FBg8TyfL4qz7FnoJP8mJBe/dEX6EAHFwrPYIdlyaOU=");
    EXPECT_TRUE(s.h.core().settings_snapshot().theme == core::Theme::Dark);
}

TEST(BackupCommands, ManyRefusedEntriesAndSettingsThatCannotBeRestored) {
    Side s;
    std::string list;
    // Port 0 makes each entry invalid, so nothing reaches the store and the same list can be used
    // again for each settings case.
    for (int i = 0; i < 250; ++i) list += (i ? "," : "") + entry("\"x\"", "\"h\"", 0);
    struct Case {
        std::string rest, settings_error;
    };
    // Three different ways to have no usable settings: null counts as absent, an unreadable value
    // makes the section broken, and a readable value out of range is refused with the reason for
    // that setting quoted.
    const Case cases[] = {
        {R"(,"settings":null)", "Tệp không có phần cài đặt"},
        {R"(,"settings":{"mode":"TUN"})", "Phần cài đặt trong tệp hỏng, giữ cài đặt hiện tại"},
        {R"(,"settings":{"rotateMinutes":0})",
         "Không khôi phục được cài đặt (Số phút xoay phải từ 1 đến 1440), giữ cài đặt hiện tại"},
    };
    for (const auto& c : cases) {
        std::ofstream(s.h.dir / "b.json") << plain_backup(list, c.rest);
        s.dialogs->choose(s.h.dir / "b.json");
        ASSERT_TRUE(s.h.call("pick_backup_file"));
        auto a = s.h.call("restore_backup", R"({"restoreSettings":true})");
        ASSERT_TRUE(a.has_value());
        auto v = json::parse(*a).value();
        // The list of errors stops at 200, while errorCount goes on to the true total of 250. The
        // last one listed has index 200, so the first errors are kept and the later ones left out.
        EXPECT_EQ(v.find("errors")->array.size(), 200u);
        EXPECT_EQ(v.find("errors")->array.back().find("index")->uinteger, 200u);
        EXPECT_EQ(v.find("errorCount")->uinteger, 250u);
        EXPECT_EQ(v.find("settingsError")->text, c.settings_error);
    }
    EXPECT_TRUE(s.desktop->calls.empty());
}

TEST(BackupCommands, AFailingRestoreChangesNothingAndKeepsThePick) {
    Side from;
    from.add(every_kind());
    from.dialogs->choose(from.h.dir / "b.pxbak");
    ASSERT_TRUE(from.h.call("export_backup", R"({"password":"đúng"})"));

    Side s;
    // The socks proxy is already present before the restore. It shows that a rollback leaves older
    // rows alone, and it makes the final retry count 8 added and 1 duplicate.
    s.add({every_kind()[1]});
    s.dialogs->choose(from.h.dir / "b.pxbak");
    ASSERT_TRUE(s.h.call("pick_backup_file"));
    EXPECT_EQ(s.h.call("restore_backup", R"({"restoreSettings":true})"),
              fail("Tệp sao lưu có mật khẩu: hãy nhập mật khẩu sao lưu"));
    EXPECT_EQ(s.h.call("restore_backup", R"({"password":"sai","restoreSettings":true})"),
              fail("Sai mật khẩu sao lưu, hoặc tệp đã bị sửa / hỏng"));
    EXPECT_EQ(s.h.call("restore_backup",
                       R"({"password":")" + std::string(257, 'a') + R"(","restoreSettings":true})"),
              fail("Mật khẩu sao lưu dài quá 256 ký tự"));

    // The store refuses the sixth row: the whole batch is rolled back.
    {
        // The lock is held in a scope of its own, since the restore below needs the store lock
        // itself. The entry hy2 stands seventh in the file, but socks is already stored, so five
        // new rows go in before the trigger stops the sixth.
        auto store = s.h.core().store.lock();
        ASSERT_TRUE(
            store->connection().exec("CREATE TRIGGER refuse BEFORE INSERT ON proxies WHEN NEW.name = 'hy2' "
                                     "BEGIN SELECT RAISE(ABORT, 'từ chối'); END"));
    }
    auto failed = s.h.call("restore_backup", R"({"password":"đúng","restoreSettings":true})");
    ASSERT_FALSE(failed.has_value());
    EXPECT_NE(failed.error().find("từ chối"), std::string::npos) << failed.error();
    EXPECT_EQ(s.rows().size(), 1u);
    // The failed call asked for the settings too. They must not be applied when the proxies could
    // not be saved, so the desktop has seen nothing.
    EXPECT_TRUE(s.desktop->calls.empty());
    {
        auto store = s.h.core().store.lock();
        ASSERT_TRUE(store->connection().exec("DROP TRIGGER refuse"));
    }
    // The pick was kept: a retry works without a new dialog.
    auto retry = s.h.call("restore_backup", R"({"password":"đúng","restoreSettings":false})");
    ASSERT_TRUE(retry.has_value());
    EXPECT_TRUE(retry->starts_with(R"({"added":8,"duplicates":1,)")) << *retry;
}

TEST(BackupCommands, PreviewOfEachKindOfFile) {
    Side s;
    const std::string magic(core::kBackupMagic);
    struct Case {
        std::string name, bytes, want;
    };
    // The first case counts three proxies although one is the bare number 1: the preview counts
    // array elements and leaves judging them to the restore. In the error cases the byte after the
    // magic is the format version, so \x03 gives "định dạng 3".
    const Case cases[] = {
        {"three entries, one broken",
         plain_backup(entry("\"a\"", "\"h\"") + ",1," + entry("\"b\"", "\"i\""), R"(,"settings":null)"),
         R"({"fileName":"f","size":SIZE,"encrypted":false,"proxies":3,"hasSettings":false,"createdAt":5})"},
        {"settings not an object", R"({"format":"zevrin-kavrel-backup","version":1,"settings":[]})",
         R"({"fileName":"f","size":SIZE,"encrypted":false,"proxies":0,"hasSettings":false,"createdAt":null})"},
        {"seven bytes of the magic", magic.substr(0, 7), "error: Không phải tệp sao lưu của ZEVRIN Kavrel"},
        {"newer container", magic + '\x03',
         "error: Tệp sao lưu do bản app mới hơn tạo (định dạng 3): hãy cập nhật app"},
        {"damaged header", magic + '\x01' + std::string(80, '\0'), "error: Tệp sao lưu hỏng, không đọc được"},
    };
    for (const auto& c : cases) {
        // Binary mode and truncation matter here: the damaged case contains zero bytes, and the
        // same file is rewritten with shorter and longer contents in turn.
        std::ofstream(s.h.dir / "f", std::ios::binary | std::ios::trunc) << c.bytes;
        s.dialogs->choose(s.h.dir / "f");
        auto a = s.h.call("pick_backup_file");
        std::string want = c.want;
        // SIZE is filled in with the length of the bytes written, so the expected text need not be
        // counted by hand. Error texts have no such mark and stay as they are.
        if (auto at = want.find("SIZE"); at != std::string::npos)
            want.replace(at, 4, std::to_string(c.bytes.size()));
        EXPECT_EQ(a ? *a : "error: " + a.error(), want) << c.name;
    }
    EXPECT_EQ(s.dialogs->shown.back().title, "Choose a backup file");
    EXPECT_EQ(s.dialogs->shown.back().extensions, (std::vector<std::string>{"pxbak", "json"}));

    // A good pick survives a cancelled dialog, and is forgotten when a later file cannot be read.
    std::ofstream(s.h.dir / "good.json") << plain_backup(entry("\"a\"", "\"h\""));
    s.dialogs->choose(s.h.dir / "good.json");
    ASSERT_TRUE(s.h.call("pick_backup_file"));
    EXPECT_EQ(s.h.call("pick_backup_file"), Answer("null"));
    // A cancelled dialog also returns null, so the reply alone cannot show whether the earlier
    // pick survived; the stored path does.
    EXPECT_EQ(*s.h.core().backup_file.lock(), s.h.dir / "good.json");
    s.dialogs->choose(s.h.dir / "missing.json");
    EXPECT_EQ(s.h.call("pick_backup_file"),
              fail("Không mở được tệp: No such file or directory (os error 2)"));
    EXPECT_EQ(s.h.call("restore_backup", R"({"restoreSettings":false})"), fail("Chưa chọn tệp sao lưu"));
}

TEST(BackupCommands, AnExportThatCouldNeverBeRestoredIsRefused) {
    Side s(kFiftyMebibytes);
    // 27,000 proxies with 2,000-character notes: a document over 50 MiB.
    std::vector<store::ProxyInsert> items;
    for (int i = 0; i < 27000; ++i) {
        store::ProxyInsert item;
        item.proxy = model::Proxy{"p", "h" + std::to_string(i), 1, model::protocol::Socks5{}};
        // 27,000 * 2,000 = 54,000,000 bytes of notes alone, above the limit of 52,428,800. The
        // servers differ, so each insert is a row of its own.
        item.note = std::string(2000, 'n');
        items.push_back(std::move(item));
    }
    s.add(std::move(items));
    // A folder that holds nothing but the export, so an empty folder afterwards proves that no
    // partial or temporary file was left.
    const auto out = s.h.dir / "out";
    std::filesystem::create_directories(out);
    for (const char* password : {"{}", R"({"password":"mật khẩu"})"}) {
        s.dialogs->choose(out / "big.json");
        EXPECT_EQ(s.h.call("export_backup", password), fail("Tệp quá lớn (tối đa 50 MB)")) << password;
        // Nothing written: neither the file nor a temporary sibling.
        EXPECT_TRUE(std::filesystem::is_empty(out)) << password;
    }
    // The same store a little smaller is written whole.
    {
        auto store = s.h.core().store.lock();
        // Relies on a new store numbering its rows from 1, which the count of 20,000 below
        // confirms. The notes then take 40,000,000 bytes, leaving about 621 bytes a row for the
        // rest of each entry.
        ASSERT_TRUE(store->connection().exec("DELETE FROM proxies WHERE id > 20000").has_value());
    }
    s.dialogs->choose(out / "big.json");
    auto written = s.h.call("export_backup", "{}");
    ASSERT_TRUE(written.has_value()) << written.error();
    EXPECT_NE(written->find(R"("proxies":20000)"), std::string::npos) << *written;
    EXPECT_LE(std::filesystem::file_size(out / "big.json"), kFiftyMebibytes);
}

// The limit holds to the byte, and from the size counted before any entry is kept: with one proxy whose note
// fills the file, a file of exactly 50 MiB is written and one a byte longer refused, plain and encrypted.
TEST(BackupCommands, TheSizeLimitHoldsToTheByte) {
    Side s(kFiftyMebibytes);
    store::ProxyInsert item;
    item.proxy = model::parse_proxy(kEveryKind[1]).value();
    // A single plain letter: it takes one byte in the file and needs no JSON escape, so the size
    // of the rest can be found by subtracting 1, and each further n adds exactly one byte.
    item.note = "n";
    s.add({item});
    const auto out = s.h.dir / "out";
    std::filesystem::create_directories(out);
    s.dialogs->choose(out / "probe.json");
    ASSERT_TRUE(s.h.call("export_backup", "{}"));
    // The document without the note's characters.
    const std::uint64_t rest = std::filesystem::file_size(out / "probe.json") - 1;
    std::filesystem::remove(out / "probe.json");

    for (const char* password : {"{}", R"({"password":"k"})"}) {
        const bool encrypted = std::string_view(password) != "{}";
        // The container makes an encrypted file 77 bytes longer than the document inside it, so
        // the document has that much less room. A change to the container's layout must change
        // this number too.
        const std::uint64_t room = kFiftyMebibytes - (encrypted ? 77 : 0);
        for (std::uint64_t note : {room - rest, room - rest + 1}) {
            SCOPED_TRACE(std::string(password) + " note " + std::to_string(note));
            {
                auto store = s.h.core().store.lock();
                // The note is made inside SQLite. hex(zeroblob(3)) is 000000, and turning each 00
                // into n gives nnn, so the note has exactly the requested length and no huge
                // string is put into the statement.
                ASSERT_TRUE(store->connection()
                                .exec("UPDATE proxies SET note = replace(hex(zeroblob(" +
                                      std::to_string(note) + ")), '00', 'n')")
                                .has_value());
            }
            s.dialogs->choose(out / "edge");
            auto answer = s.h.call("export_backup", password);
            if (note == room - rest) {
                ASSERT_TRUE(answer.has_value()) << answer.error();
                // Equality, not just an upper bound: it proves that the sum of rest, note and
                // container was right, so the next round is exactly one byte over.
                EXPECT_EQ(std::filesystem::file_size(out / "edge"), kFiftyMebibytes);
                std::filesystem::remove(out / "edge");
            } else {
                EXPECT_EQ(answer, fail("Tệp quá lớn (tối đa 50 MB)"));
            }
            // Reached in both rounds. The accepted file was removed just above, and the refused
            // export must not have created one.
            EXPECT_TRUE(std::filesystem::is_empty(out));
        }
    }
}

}  // namespace
}  // namespace kavrel::commands::test
