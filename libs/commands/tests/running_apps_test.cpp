// running_apps through the real dispatcher: over a fixture process folder, and live over two copies of a
// helper program.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "harness.hpp"
#include "kavrel/commands/desktop_ports.hpp"
#include "kavrel/core/connect/running_apps.hpp"

namespace kavrel::commands::test {
namespace {

namespace fs = std::filesystem;

// Checks the list of running programs in three steps: the filter running_app_values on plain
// names, the running_apps command over a made-up process folder, and the same command over the
// real /proc. with_apps roots a ProcAppList at the given folder and leaves the rest of the
// platform at its defaults, so the two command tests differ only in that root.
core::CorePlatform with_apps(fs::path root) {
    core::CorePlatform p;
    p.apps = std::make_shared<ProcAppList>(std::move(root));
    return p;
}

TEST(RunningApps, ValuesTable) {
    // Eleven names come down to four. The spellings of chrome.exe become one lower-case entry and
    // firefox is listed once, while a$b, a/b, the dots and com.example.app are dropped. Xorg keeps
    // its capital, and capitals sort before small letters.
    EXPECT_EQ(core::running_app_values({"Chrome.EXE", "chrome.exe", "chrome.exe", "firefox", "firefox", "a$b",
                                        "a/b", "...", "com.example.app", "My App (x86)", "Xorg"}),
              (std::vector<std::string>{"My App (x86)", "Xorg", "chrome.exe", "firefox"}));
    EXPECT_EQ(core::running_app_values({}), std::vector<std::string>{});
    std::vector<std::string> many;
    // Names arrive in descending order, and the added 1000000 gives them equal length so text
    // order matches number order. Cutting before sorting would keep p1000501 to p1001500 instead
    // of p1000001 to p1001000.
    for (int i = 1500; i > 0; --i) many.push_back("p" + std::to_string(1000000 + i));
    auto kept = core::running_app_values(many);
    ASSERT_EQ(kept.size(), core::kMaxPickedApps);
    EXPECT_EQ(kept.front(), "p1000001");
    EXPECT_EQ(kept.back(), "p1001000");
}

TEST(RunningApps, FixtureProcessFolder) {
    testkit::TempDir dir{"kavrel-apps"};
    const fs::path root = dir / "proc";
    // Two different paths end in firefox, so the answer must join them by file name.
    const std::pair<const char*, const char*> processes[] = {{"10", "/usr/bin/firefox"},
                                                             {"11", "/usr/lib/firefox/firefox"},
                                                             {"12", "/usr/bin/a$b"},
                                                             {"13", "/opt/Zed"}};
    for (const auto& [pid, exe] : processes) {
        fs::create_directories(root / pid);
        fs::create_symlink(exe, root / pid / "exe");
    }
    Harness h(with_apps(root));
    EXPECT_EQ(h.call("running_apps"), Answer(R"(["Zed","firefox"])"));
    // A root that does not exist must give an error, not an empty list.
    Harness broken(with_apps(dir / "none"));
    auto r = broken.call("running_apps");
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().starts_with("Không đọc được danh sách app đang chạy")) << r.error();
}

TEST(RunningApps, TwoCopiesOfAHelperAreListedOnce) {
    testkit::TempDir dir{"kavrel-apps"};
    const fs::path helper = dir / "kavrel-helper-prog";
    fs::copy_file("/bin/sleep", helper);
    pid_t pids[2];
    for (pid_t& pid : pids) {
        pid = ::fork();
        if (pid == 0) {
            ::execl(helper.c_str(), helper.c_str(), "30", nullptr);
            ::_exit(127);
        }
    }
    // Until exec has run, a child's exe link still names the test program, so listing at once
    // could miss the helper.
    ASSERT_TRUE(testkit::wait_for(
        [&] {
            std::error_code ec;
            return fs::read_symlink("/proc/" + std::to_string(pids[1]) + "/exe", ec) == helper;
        },
        std::chrono::seconds(5)));
    Harness h(with_apps("/proc"));
    auto r = h.call("running_apps");
    // Stops and reaps the helpers before the answer is checked, since a failing ASSERT returns
    // from the test at once.
    for (pid_t pid : pids) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
    }
    ASSERT_TRUE(r) << r.error();
    auto first = r->find("\"kavrel-helper-prog\"");
    ASSERT_NE(first, std::string::npos) << *r;
    EXPECT_EQ(r->find("\"kavrel-helper-prog\"", first + 1), std::string::npos) << "listed once";
}

}  // namespace
}  // namespace kavrel::commands::test
