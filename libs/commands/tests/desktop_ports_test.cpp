// The desktop ports without a display: the running-program lister over a fixture process folder and the
// live /proc, the clipboard's line ends, the kavrel-dev clipboard file, the shell's open-URL scope.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "kavrel/commands/desktop_ports.hpp"
#include "kavrel/commands/shell_queries.hpp"
#include "kavrel/platform/read_file.hpp"
#include "kavrel/testkit/testkit.hpp"

namespace kavrel::commands::test {
namespace {

namespace fs = std::filesystem;

// Lays out one process as /proc does: a folder named by the pid with an exe link to the program.
// The target needn't exist, since a link may dangle; an empty exe makes no link.
void add_process(const fs::path& root, const std::string& pid, const std::string& exe) {
    fs::create_directories(root / pid);
    if (!exe.empty()) fs::create_symlink(exe, root / pid / "exe");
}

// The names come in numeric pid order, 1, 31, 812, 4000; sorted as text, 4000 would come before
// 812. Two processes of the same program give two entries.
TEST(RunningPrograms, FixtureProcessFolder) {
    testkit::TempDir dir{"kavrel-proc"};
    const fs::path root = dir / "proc";
    add_process(root, "812", "/usr/bin/firefox");
    add_process(root, "31", "/usr/lib/firefox/firefox");
    add_process(root, "1", "/usr/lib/systemd/systemd");
    add_process(root, "2", "");  // a kernel thread: no program
    // Linux adds this suffix when the program's file was removed while running. The name is what
    // follows the last slash without the suffix, here app, and the space in the folder does no
    // harm.
    add_process(root, "4000", "/tmp/old build/app (deleted)");
    add_process(root, "self", "/usr/bin/x");  // not a process
    // Starts with digits but isn't a number as a whole, so it is left out, as is sys below.
    add_process(root, "77x", "/usr/bin/y");
    fs::create_directories(root / "sys");
    auto names = list_running_programs(root);
    ASSERT_TRUE(names) << names.error();
    EXPECT_EQ(*names, (std::vector<std::string>{"systemd", "firefox", "firefox", "app"}));
}

TEST(RunningPrograms, AtMost4096InProcessOrder) {
    testkit::TempDir dir{"kavrel-proc"};
    const fs::path root = dir / "proc";
    // Four more than the limit, each with its own name, so the ends of the list show which were
    // dropped: 4097 to 4100, the highest pids.
    for (int pid = 1; pid <= 4100; ++pid)
        add_process(root, std::to_string(pid), "/bin/p" + std::to_string(pid));
    auto names = list_running_programs(root);
    ASSERT_TRUE(names);
    ASSERT_EQ(names->size(), 4096u);
    EXPECT_EQ(names->front(), "p1");
    EXPECT_EQ(names->back(), "p4096");
}

TEST(RunningPrograms, UnreadableFolderAndLiveProc) {
    // A folder that can't be opened is an error, not an empty list; 2 is ENOENT.
    EXPECT_EQ(list_running_programs("/nonexistent-proc"),
              (std::expected<std::vector<std::string>, std::string>(
                  std::unexpected("Không đọc được danh sách app đang chạy (mã lỗi 2)"))));
    auto live = ProcAppList().running_apps();
    ASSERT_TRUE(live);
    // The test looks for its own process, so this name must follow the test executable's if that
    // is renamed.
    EXPECT_NE(std::find(live->begin(), live->end(), "commands_tests"), live->end());
}

TEST(Clipboard, LineEnds) {
    struct Case {
        std::string in, want;
    };
    // Only a CR directly before an LF is dropped, in one pass. In "\r\r\n\n" the second CR goes
    // and the first stays, so the result still holds a CR LF pair; a lone CR is kept.
    const Case cases[] = {
        {"", ""},         {"a\nb", "a\nb"},       {"a\r\nb\r\n", "a\nb\n"},
        {"a\rb", "a\rb"}, {"\r\r\n\n", "\r\n\n"}, {"tài khoản\r\nmật khẩu", "tài khoản\nmật khẩu"},
    };
    for (const auto& c : cases) EXPECT_EQ(clipboard_text(c.in), c.want) << c.in;
}

TEST(Clipboard, FileClipboardReplacesAPrivateFile) {
    testkit::TempDir dir{"kavrel-clip"};
    FileClipboard clip(dir / "clip.txt");
    ASSERT_TRUE(clip.write_text("first line\r\nsecond"));
    // Shorter than the first text, so anything left over from it would show in the read below.
    ASSERT_TRUE(clip.write_text("x\r\ny"));
    EXPECT_EQ(platform::read_file(dir / "clip.txt"), "x\ny");
    struct stat st {};
    ASSERT_EQ(::stat((dir / "clip.txt").c_str(), &st), 0);
    // The mask removes the file-type bits; what is left must be read and write for the owner
    // alone.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // The parent folder isn't created, so the write fails with ENOENT.
    FileClipboard nowhere(dir / "missing" / "clip.txt");
    EXPECT_EQ(nowhere.write_text("a"),
              (std::expected<void, std::string>(std::unexpected("không ghi được (mã lỗi 2)"))));
}

TEST(ShellQueries, OpenUrlScope) {
    struct Case {
        std::string url;
        bool allowed;
    };
    // The host must match a listed one exactly, apart from letter case: a subdomain, a port, a
    // user part or a percent-encoded letter is refused, and so is plain http. Path, query and
    // fragment are free. The mail address must also match whole, so an added cc is refused.
    const Case cases[] = {
        {"https://telmor.vn", true},
        {"https://telmor.vn/", true},
        {"https://TELMOR.vn/huong-dan?x=1#a", true},
        {"https://zevrin.vn/tai-ve", true},
        {"https://kavrel.telmor.vn/", true},
        {"tel:+84123456789", true},
        {"TEL:1900", true},
        {"mailto:hotro@telmor.vn", true},
        {"MAILTO:Hotro@Telmor.VN", true},
        {"Https://Kavrel.Telmor.VN/", true},
        {"https://telmör.vn/", false},
        {"http://telmor.vn/", false},
        {"https://telmor.vn.evil.com/", false},
        {"https://evil.com/telmor.vn", false},
        {"https://telmor.vn@evil.com/", false},
        {"https://user@telmor.vn/", false},
        {"https://telmor.vn:8443/", false},
        {"https://sub.telmor.vn/", false},
        {"https://telmor.vn\\@evil.com", false},
        {"https://telmor.vn /", false},
        {"https://tel%6dor.vn/", false},
        {"mailto:khac@telmor.vn", false},
        {"mailto:hotro@telmor.vn?cc=x@evil.com", false},
        {"javascript:alert(1)", false},
        {"file:///etc/passwd", false},
        {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(open_url_allowed(c.url), c.allowed) << c.url;
}

TEST(ShellQueries, AutostartQuery) {
    testkit::TempDir dir{"kavrel-autostart"};
    // No autostart folder at all counts as off, not as an error.
    EXPECT_FALSE(autostart_enabled(dir.path()));
    fs::create_directories(dir / "autostart");
    // The temporary stream closes at the end of the statement, so the query reads a complete file.
    std::ofstream(dir / "autostart" / "vn.telmor.kavrel.desktop")
        << "[Desktop Entry]\nExec=/opt/kavrel --autostart\n";
    EXPECT_TRUE(autostart_enabled(dir.path()));
    // Opening truncates, so the Exec line is gone. The file still exists, which shows that its
    // presence alone doesn't count: Hidden=true marks a desktop entry as deleted.
    std::ofstream(dir / "autostart" / "vn.telmor.kavrel.desktop") << "[Desktop Entry]\nHidden=true\n";
    EXPECT_FALSE(autostart_enabled(dir.path()));
}

}  // namespace
}  // namespace kavrel::commands::test
