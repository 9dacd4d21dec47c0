#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>

#include "kavrel/service_update/relaunch.hpp"
#include "kavrel/testkit/testkit.hpp"
#include "test_support.hpp"

namespace kavrel::service_update {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::wait_for;
using testing::write_file;

TEST(SessionEnvironment, TakesUserValuesAndTheSessionsDisplayAndBus) {
    // DISPLAYX shares only its beginning with an accepted name, SECRET_TOKEN is not an accepted
    // name, and XAUTHORITY has an empty value; none of the three may reach the result.
    const std::vector<std::string> leader = {"DISPLAY=:0",
                                             "DISPLAYX=no",
                                             "WAYLAND_DISPLAY=wayland-0",
                                             "DBUS_SESSION_BUS_ADDRESS=unix:path=/run/user/1000/bus",
                                             "SECRET_TOKEN=abc",
                                             "LANG=vi_VN.UTF-8",
                                             "XAUTHORITY="};
    // The values made from the account come first, with the uid 1000 giving /run/user/1000 and the
    // session number giving XDG_SESSION_ID=7. The accepted values of the leader follow.
    EXPECT_EQ(
        session_environment("an", "/home/an", "/bin/bash", 1000, 7, leader),
        (std::vector<std::string>{
            "HOME=/home/an", "USER=an", "LOGNAME=an", "SHELL=/bin/bash", "PATH=/usr/local/bin:/usr/bin:/bin",
            "XDG_RUNTIME_DIR=/run/user/1000", "XDG_SESSION_ID=7", "DISPLAY=:0", "WAYLAND_DISPLAY=wayland-0",
            "DBUS_SESSION_BUS_ADDRESS=unix:path=/run/user/1000/bus", "LANG=vi_VN.UTF-8"}));
    // Index 3 is the SHELL entry; an account with an empty shell gets /bin/sh.
    EXPECT_EQ(session_environment("x", "/", "", 5, 1, {})[3], "SHELL=/bin/sh");
}

TEST(DisplayEnvironment, ComesFromASessionProcessThatKnowsTheDisplay) {
    // Two processes of ours: one without a display, one with; only the second may speak for the session.
    auto start = [](std::vector<std::string> env) {
        pid_t pid = ::fork();
        // The child either becomes sleep or leaves through _exit, so it does not return into the
        // test runner and run the remaining tests a second time.
        if (pid == 0) {
            std::vector<char*> envp;
            for (auto& e : env) envp.push_back(e.data());
            // execve finds the end of the environment by this null pointer.
            envp.push_back(nullptr);
            char sleep[] = "/bin/sleep", secs[] = "30";
            char* argv[] = {sleep, secs, nullptr};
            ::execve(argv[0], argv, envp.data());
            ::_exit(127);
        }
        return pid;
    };
    pid_t plain = start({"HOME=/"});
    pid_t desktop = start({"HOME=/", "WAYLAND_DISPLAY=wayland-1", "DBUS_SESSION_BUS_ADDRESS=unix:path=/b"});
    // Builds the test for session membership from a list of pids. Copying an initializer_list does
    // not copy its elements, so the returned predicate may be used only within the full expression
    // that creates it, as the calls below do.
    auto in = [&](std::initializer_list<pid_t> members) {
        return
            [members](pid_t pid) { return std::find(members.begin(), members.end(), pid) != members.end(); };
    };
    // Until execve has run, the child still shows the environment of the test itself, so the
    // lookup is repeated until the display turns up.
    ASSERT_TRUE(wait_for([&] { return !display_environment(::getuid(), in({desktop})).empty(); }));
    // The plain process is a member too, yet the result is the environment of the one with a
    // display, not a mixture of both.
    EXPECT_EQ(display_environment(::getuid(), in({plain, desktop})),
              (std::vector<std::string>{"HOME=/", "WAYLAND_DISPLAY=wayland-1",
                                        "DBUS_SESSION_BUS_ADDRESS=unix:path=/b"}));
    EXPECT_TRUE(display_environment(::getuid(), in({plain})).empty()) << "no display known: nothing";
    EXPECT_TRUE(display_environment(::getuid() + 1, in({desktop})).empty()) << "another user's process";
    // Killed and then reaped, so that neither sleeps on for 30 s or stays behind as a zombie.
    for (pid_t p : {plain, desktop}) {
        ::kill(p, SIGKILL);
        ::waitpid(p, nullptr, 0);
    }
}

// Writes each wait, launch and log line into one list, so a test can compare their order across
// all three. The callbacks hold a pointer to this object, which must therefore outlive them.
struct Recorder {
    std::vector<std::string> events;
    bool launch_ok = true;
    int stop_after_waits = -1;  // the service stops during this wait (0-based); -1: never

    AfterUpdateOps ops() {
        AfterUpdateOps o;
        o.wait = [this](std::chrono::seconds s) {
            events.push_back("wait " + std::to_string(s.count()));
            // False tells after_update to stop. The counter is compared before it drops: with 0
            // the first wait returns false; with 1 the first returns true and the second false; -1
            // moves to -2 and away from 0, so no wait stops.
            return stop_after_waits-- != 0;
        };
        o.launch = [this](std::uint32_t session, const fs::path& program,
                          const fs::path& workdir) -> std::expected<void, std::string> {
            events.push_back("launch " + std::to_string(session) + " " + program.string() + " " +
                             workdir.string());
            if (!launch_ok) return std::unexpected(std::string("No such device or address"));
            return {};
        };
        o.log = [this](std::string_view line) { events.push_back("log " + std::string(line)); };
        return o;
    }
};

TEST(AfterUpdate, RelaunchesThenCleansInItsOrder) {
    testkit::TempDir dir{"after-update"};
    struct Case {
        std::string name;
        std::optional<std::uint32_t> session;
        bool launch_ok;
        int stop_at;
        std::vector<std::string> events;
        bool cleaned;
    };
    // Only the install folder is passed in; the program path is that folder plus "kavrel", and the
    // folder is also the working directory.
    const std::string launch = "launch 9 /opt/k/kavrel /opt/k";
    // A failed relaunch is logged and cleaning still follows. Without a session, both the 3 s wait
    // and the launch are left out. A stop during either wait ends the sequence there, and the copy
    // stays.
    const Case cases[] = {
        {"relaunched", 9, true, -1, {"wait 3", launch, "log đã mở lại app trong phiên 9", "wait 120"}, true},
        {"relaunch failed",
         9,
         false,
         -1,
         {"wait 3", launch, "log không mở lại được app trong phiên 9: No such device or address", "wait 120"},
         true},
        {"no marker", std::nullopt, true, -1, {"wait 120"}, true},
        {"stopped before the relaunch", 9, true, 0, {"wait 3"}, false},
        {"stopped before cleaning",
         9,
         true,
         1,
         {"wait 3", launch, "log đã mở lại app trong phiên 9", "wait 120"},
         false},
    };
    for (const auto& c : cases) {
        // Written for each case, because a case that cleans deletes it.
        write_file(dir / "cai-dat-1-2-3", "x");
        Recorder recorder{{}, c.launch_ok, c.stop_at};
        after_update(c.session, "/opt/k", dir.path(), recorder.ops());
        EXPECT_EQ(recorder.events, c.events) << c.name;
        EXPECT_EQ(!fs::exists(dir / "cai-dat-1-2-3"), c.cleaned) << c.name;
    }
}

TEST(AfterUpdate, AThrowingLaunchIsLoggedAsInternal) {
    testkit::TempDir dir{"after-update"};
    Recorder recorder;
    auto ops = recorder.ops();
    ops.launch = [](std::uint32_t, const fs::path&, const fs::path&) -> std::expected<void, std::string> {
        throw std::runtime_error("boom");
    };
    after_update(2, "/opt/k", dir.path(), ops);
    // The log line carries a general text for an internal error, not the "boom" of the exception,
    // and the wait before cleaning still follows.
    EXPECT_EQ(recorder.events,
              (std::vector<std::string>{"wait 3", "log không mở lại được app: lỗi nội bộ", "wait 120"}));
}

TEST(AfterUpdate, StoppingTheThreadEndsItsWaits) {
    testkit::TempDir dir{"after-update"};
    write_file(dir / "cai-dat-1-2-3", "x");
    auto started = std::chrono::steady_clock::now();
    {
        // Without a session the thread goes straight to its long wait before cleaning, so it is
        // still waiting when the block ends.
        auto thread = start_after_update(std::nullopt, "/opt/k", dir.path(), [](std::string_view) {});
    }  // the jthread asks to stop and joins
    // The full wait would be 120 s, so finishing within 5 s shows that the stop request cut it
    // short.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
    // A stopped wait must not be taken for a finished one, so the copy is still there.
    EXPECT_TRUE(fs::exists(dir / "cai-dat-1-2-3"));
}

TEST(LaunchAppInSession, RefusesSessionZeroAndUnknownSessions) {
    auto zero = launch_app_in_session(0, "/bin/true", "/");
    ASSERT_FALSE(zero);
    EXPECT_EQ(zero.error(), "phiên 0 không có người dùng");
    // Only the failure is checked here, not its text, unlike session 0 above.
    auto unknown = launch_app_in_session(4000000000u, "/bin/true", "/");
    EXPECT_FALSE(unknown);
}

TEST(LaunchAppAs, RunsTheProgramAsTheUserWithTheGivenEnvironment) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
    testkit::TempDir dir{"relaunch"};
    // The other user must be able to enter this folder and to write into "out", hence the wider
    // rights set on both.
    fs::permissions(dir.path(), fs::perms(0755));
    fs::create_directory(dir / "out");
    fs::permissions(dir / "out", fs::perms(0777));
    // The script writes to a temporary name and renames it at the end, so a file called "seen" is
    // complete once it exists.
    write_file(dir / "kavrel",
               "#!/bin/sh\n{ id -u; pwd; echo \"$#\"; echo \"$XDG_RUNTIME_DIR\"; } > out/seen.tmp\n"
               "mv out/seen.tmp out/seen\n",
               fs::perms(0755));
    auto launched =
        launch_app_as(65534, dir / "kavrel", dir.path(), {"XDG_RUNTIME_DIR=/run/user/65534"}, false);
    ASSERT_TRUE(launched) << launched.error();
    ASSERT_TRUE(wait_for([&] { return fs::exists(dir / "out" / "seen"); }));
    // The lines are uid, working folder, argument count and XDG_RUNTIME_DIR; the 0 shows that the
    // program gets no arguments.
    EXPECT_EQ(read_file(dir / "out" / "seen"), "65534\n" + dir.path().string() + "\n0\n/run/user/65534\n");

    auto no_user = launch_app_as(4000000000u, dir / "kavrel", dir.path(), {}, false);
    EXPECT_FALSE(no_user);
}

}  // namespace
}  // namespace kavrel::service_update
