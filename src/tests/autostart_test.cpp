// The start-at-log-on entry: its exact text, the Exec quoting, writing only on a change, and the error text
// when its folder is read-only (as an ordinary user, since root writes anywhere).
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>

#include "kavrel/shell/autostart.hpp"
#include "kavrel/testkit/testkit.hpp"

namespace kavrel::shell {
namespace {

// Compares the whole entry, then runs the path quoting on characters that are special in an Exec
// line.
TEST(Autostart, EntryTextAndQuoting) {
    EXPECT_EQ(
        autostart_entry("/opt/kavrel/kavrel"),
        "[Desktop Entry]\nType=Application\nName=ZEVRIN Kavrel\nExec=\"/opt/kavrel/kavrel\" --autostart\n"
        "Terminal=false\nX-GNOME-Autostart-enabled=true\n");
    struct Case {
        std::string path;
        std::string want;
    };
    // Two layers of escaping add up. Exec quoting puts a backslash before a quote, dollar sign,
    // backtick or backslash, and the desktop file's string rules then double each backslash. So $
    // becomes \\$, and a single backslash becomes two and then four. A percent sign is doubled
    // because a single one starts a field code, and a line break is written as \n to keep the
    // entry on one line.
    const Case cases[] = {
        {"/opt/my apps/kavrel", R"("/opt/my apps/kavrel")"},
        {"/a\"b", R"("/a\\"b")"},
        {"/a$b`c", R"("/a\\$b\\`c")"},
        {"/a\\b", R"("/a\\\\b")"},
        {"/100%/k", R"("/100%%/k")"},
        {"/tệp/ứng dụng", R"("/tệp/ứng dụng")"},
        {"/a\nb", R"("/a\nb")"},
    };
    for (const auto& c : cases) EXPECT_EQ(exec_argument(c.path), c.want) << c.path;
    EXPECT_EQ(autostart_file("/home/u/.config"), "/home/u/.config/autostart/vn.telmor.kavrel.desktop");
}

TEST(Autostart, WritesOnlyOnAChange) {
    testkit::TempDir dir{"kavrel-autostart"};
    auto file = autostart_file(dir.path());
    // No file at all counts as off.
    EXPECT_FALSE(autostart_enabled(file));
    ASSERT_TRUE(apply_autostart(file, "/opt/kavrel/kavrel", false));
    EXPECT_FALSE(std::filesystem::exists(file.parent_path())) << "off and already off: nothing made";

    ASSERT_TRUE(apply_autostart(file, "/opt/kavrel/kavrel", true));
    EXPECT_TRUE(autostart_enabled(file));
    std::ofstream(file, std::ios::app) << "# kept\n";  // a change of ours shows whether it is rewritten
    // The different path is deliberate: an entry that is already on keeps its old Exec line, and
    // the marker shows that the file was not written again.
    ASSERT_TRUE(apply_autostart(file, "/other/path", true));
    std::ifstream in(file);
    std::string text((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(text, autostart_entry("/opt/kavrel/kavrel") + "# kept\n") << "on and already on: left alone";

    // Hidden=true makes the desktop treat the entry as deleted, so it has to read as off although
    // the file exists.
    std::ofstream(file, std::ios::app) << "Hidden=true\n";
    EXPECT_FALSE(autostart_enabled(file));
    ASSERT_TRUE(apply_autostart(file, "/opt/kavrel/kavrel", true));
    EXPECT_TRUE(autostart_enabled(file)) << "a hidden entry is replaced";

    ASSERT_TRUE(apply_autostart(file, "/opt/kavrel/kavrel", false));
    EXPECT_FALSE(std::filesystem::exists(file));
}

// As the user "nobody", in a folder it may read but not write.
TEST(Autostart, ReadOnlyFolderGivesTheWriteError) {
    ASSERT_EQ(geteuid(), 0u) << "needs root to become another user";
    testkit::TempDir dir{"kavrel-autostart"};
    // The child runs as another user and must be able to pass through this outer folder to reach
    // the inner one; otherwise the error would come from the wrong place.
    std::filesystem::permissions(dir.path(), std::filesystem::perms(0755));
    auto file = autostart_file(dir.path());
    std::filesystem::create_directories(file.parent_path());
    // Read and enter, but no write: creating the entry is what has to fail.
    std::filesystem::permissions(file.parent_path(), std::filesystem::perms(0555));

    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    // Giving up root cannot be undone, so it happens in a child, which sends its result back
    // through the pipe.
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(fds[0]);
        // The group goes first, because after setuid the process no longer has the right to change
        // it. Exit code 2 keeps a failure here apart from a result of apply_autostart.
        if (setgid(65534) != 0 || setuid(65534) != 0) _exit(2);
        auto r = apply_autostart(file, "/opt/kavrel/kavrel", true);
        std::string out = r ? "ok" : r.error();
        (void)!write(fds[1], out.data(), out.size());
        // Skips the test framework's own exit work, which belongs to the parent.
        _exit(0);
    }
    // While the parent holds a write end, read never reports the end of the data and the loop
    // below would hang.
    close(fds[1]);
    std::string got;
    char buf[256];
    for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) got.append(buf, static_cast<std::size_t>(n));
    close(fds[0]);
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    // The fixed Vietnamese prefix is followed by the system's text for EACCES.
    EXPECT_EQ(got, "Không ghi được tệp: Permission denied");
    EXPECT_FALSE(std::filesystem::exists(file));
}

}  // namespace
}  // namespace kavrel::shell
