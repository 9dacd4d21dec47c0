/*
 * Tests opening files and starting programs on the real system. Files are opened as a given
 * client, so the outcome depends on that user's rights, and started scripts report what they saw
 * through files that the test waits for. The tests that act as another user need root and are
 * skipped without it. Failed starts are checked for the exact reason, and the systemd-run command
 * line is compared as text without running it.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "kavrel/service_update/linux_system.hpp"
#include "kavrel/service_update/spawn.hpp"
#include "kavrel/testkit/testkit.hpp"
#include "test_support.hpp"

namespace kavrel::service_update {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::wait_for;
using testing::write_file;

// The customary "nobody" id on Linux, used below both as user and as group.
constexpr uid_t kNobody = 65534;

// A folder every user can reach, with files of different access.
class AsUserTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // A skip in SetUp also keeps the test body from running.
        if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
        fs::permissions(dir_.path(), fs::perms(0755));
    }
    testkit::TempDir dir_{"spawn"};
};

TEST_F(AsUserTest, OpensWithTheClientsRights) {
    write_file(dir_ / "public", "p", fs::perms(0644));
    write_file(dir_ / "private", "s", fs::perms(0600));
    fs::create_symlink(dir_ / "public", dir_ / "link");
    fs::create_directory(dir_ / "folder");
    ASSERT_EQ(::mkfifo((dir_ / "fifo").c_str(), 0666), 0);
    fs::create_directory(dir_ / "closed");
    // The file inside is readable by all, but the folder lets only its owner through, so this case
    // shows that the rights along the path count too.
    fs::permissions(dir_ / "closed", fs::perms(0700));
    write_file(dir_ / "closed" / "inside", "c", fs::perms(0644));

    LinuxUpdateSystem system([](std::string_view) {}, false);
    struct Case {
        std::string name;
        uid_t uid;
        bool ok;
        std::string error;
    };
    // The same names are tried with different users: "private" opens for root and not for nobody,
    // while a symbolic link and a folder are refused even for root. The error texts are compared
    // whole, so a change in wording breaks this table.
    const Case cases[] = {
        {"public", kNobody, true, ""},
        {"private", kNobody, false, "Permission denied"},
        {"private", 0, true, ""},
        {"link", kNobody, false, "Too many levels of symbolic links"},
        {"link", 0, false, "Too many levels of symbolic links"},
        {"folder", 0, false, "không phải tệp thường"},
        {"fifo", kNobody, false, "không phải tệp thường"},  // opened without blocking, then refused
        {"closed/inside", kNobody, false, "Permission denied"},
        {"missing", kNobody, false, "No such file or directory"},
    };
    for (const auto& c : cases) {
        // Root gets group 0 and the other client the nobody group, so no case mixes the identity
        // of the two.
        auto fd = system.open_source(dir_ / c.name,
                                     platform::PeerCred{1, c.uid, c.uid == 0 ? 0u : kNobody, std::nullopt});
        EXPECT_EQ(fd.has_value(), c.ok) << c.name << " as " << c.uid;
        if (!fd) {
            EXPECT_EQ(fd.error(), c.error) << c.name;
        } else {
            // Hashing through the returned descriptor shows that it refers to the expected file
            // and reads from its beginning.
            EXPECT_EQ(update_sign::sha256_reader(std::move(*fd)).value(),
                      testing::sha256_of(read_file(dir_ / c.name)));
        }
    }
}

// A program that writes what it saw, then exits.
constexpr std::string_view kReporter = R"(#!/bin/sh
out="$1"; shift 2>/dev/null
{ id -u; pwd; echo "$*"; ps -o sid= -o pgid= -p $$; readlink /proc/self/fd/0; echo "HOME=$HOME"; } > "$out.tmp"
mv "$out.tmp" "$out"
)";

TEST_F(AsUserTest, StartsDetachedInItsOwnSessionAsTheUser) {
    fs::create_directory(dir_ / "out");
    // The script also runs as nobody and has to create its report here.
    fs::permissions(dir_ / "out", fs::perms(0777));
    write_file(dir_ / "report", std::string(kReporter), fs::perms(0755));
    struct Case {
        std::string name;
        std::optional<platform::Identity> as;
        std::string uid;
    };
    // Without an identity the program keeps the user of the test, which is root here.
    const Case cases[] = {
        {"root", std::nullopt, "0"},
        {"nobody", platform::identity_of(kNobody, kNobody), "65534"},
    };
    for (const auto& c : cases) {
        auto out = dir_ / "out" / c.name;
        // "report" is replaced by the full program path. The script takes the second argument as
        // its output file and shifts it away, so "/S" is what it reports. PATH has to be in the
        // list because the script calls ps, readlink and mv by their bare names.
        SpawnSpec spec{dir_ / "report",
                       {"report", out.string(), "/S"},
                       dir_.path(),
                       {"HOME=/nowhere", "PATH=/usr/bin:/bin"},
                       c.as};
        auto pid = spawn_detached(spec);
        ASSERT_TRUE(pid) << pid.error().message();
        // The script renames its report into place as its last step, so no partly written file can
        // be read.
        ASSERT_TRUE(wait_for([&] { return fs::exists(out); })) << c.name;
        // The lines must be read in the order in which kReporter prints them: uid, folder,
        // arguments, ids, standard input, HOME.
        std::istringstream lines(read_file(out));
        std::string uid, cwd, args, ids, stdin_target, home;
        std::getline(lines, uid);
        std::getline(lines, cwd);
        std::getline(lines, args);
        std::getline(lines, ids);
        std::getline(lines, stdin_target);
        std::getline(lines, home);
        EXPECT_EQ(uid, c.uid) << c.name;
        EXPECT_EQ(cwd, dir_.path().string()) << c.name;
        EXPECT_EQ(args, "/S") << c.name;
        // ps pads its columns with spaces, so the two ids are read as words rather than cut at
        // fixed places.
        std::istringstream id_words(ids);
        pid_t sid = 0, pgid = 0;
        id_words >> sid >> pgid;
        // A session and process group of its own mean that a signal to the test's group, such as
        // Ctrl-C in a terminal, does not reach the program.
        EXPECT_NE(sid, ::getsid(0)) << c.name;
        EXPECT_NE(pgid, ::getpgrp()) << c.name;
        // The readlink in the script inherits its standard input, so its own descriptor 0 shows
        // what the program was given.
        EXPECT_EQ(stdin_target, "/dev/null") << c.name;
        EXPECT_EQ(home, "HOME=/nowhere") << c.name;
    }
}

TEST(SpawnDetached, ReportsWhyAStartFailed) {
    testkit::TempDir dir{"spawn-fail"};
    write_file(dir / "not-runnable", "#!/bin/sh\n", fs::perms(0644));
    struct Case {
        std::string name;
        SpawnSpec spec;
        std::errc error;
    };
    // The first two fail on the program itself, the last on the working folder although /bin/true
    // exists. All three must come back to the caller as an error rather than as the pid of a child
    // that is already gone.
    const Case cases[] = {
        {"missing program",
         {dir / "missing", {"missing"}, dir.path(), {}, std::nullopt},
         std::errc::no_such_file_or_directory},
        {"not executable",
         {dir / "not-runnable", {"x"}, dir.path(), {}, std::nullopt},
         std::errc::permission_denied},
        {"missing folder",
         {"/bin/true", {"true"}, dir / "gone", {}, std::nullopt},
         std::errc::no_such_file_or_directory},
    };
    for (const auto& c : cases) {
        auto pid = spawn_detached(c.spec);
        ASSERT_FALSE(pid) << c.name;
        // Compares a system error code with a portable std::errc condition, which the system
        // category maps for known errno values.
        EXPECT_EQ(pid.error(), c.error) << c.name;
    }
}

TEST(LaunchInstaller, LogsThePidOrTheError) {
    testkit::TempDir dir{"launch"};
    // The script writes its arguments into its current folder, so finding "ran" in dir also proves
    // the working directory.
    write_file(dir / "cai-dat-1-2-3",
               "#!/bin/sh\necho \"$@\" > \"$PWD/ran.tmp\"; mv \"$PWD/ran.tmp\" \"$PWD/ran\"\n",
               fs::perms(0700));
    // Declared before the system object, whose log callback refers to it.
    std::vector<std::string> lines;
    LinuxUpdateSystem system([&](std::string_view line) { lines.emplace_back(line); }, false);
    ASSERT_TRUE(system.launch_installer(dir / "cai-dat-1-2-3", dir.path()));
    ASSERT_TRUE(wait_for([&] { return fs::exists(dir / "ran"); }));
    EXPECT_EQ(read_file(dir / "ran"), "/S\n");
    ASSERT_EQ(lines.size(), 1u);
    // The pid differs from run to run, so only the text before it is compared.
    EXPECT_TRUE(lines[0].starts_with("đã chạy bộ cài cập nhật (pid ")) << lines[0];

    auto failed = system.launch_installer(dir / "missing", dir.path());
    ASSERT_FALSE(failed);
    // The caller gets a general message, while the reason from the operating system appears only
    // in the log line checked below.
    EXPECT_EQ(failed.error(), "Không chạy được bộ cài bản cập nhật.");
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[1], "không chạy được bộ cài cập nhật: No such file or directory");
}

TEST(SystemdRun, StartsATransientUnitOfItsOwn) {
    // The uid and gid differ so that a mix-up would show. "A=b c" must stay one argument, with its
    // space and without quotes, as the list is not meant for a shell.
    SpawnSpec spec{"/opt/kavrel/kavrel",
                   {"/opt/kavrel/kavrel", "/S"},
                   "/opt/kavrel",
                   {"HOME=/home/u", "A=b c"},
                   platform::Identity{1000, 1001, {1001}}};
    EXPECT_EQ(systemd_run_argv("kavrel-x", spec),
              (std::vector<std::string>{"systemd-run", "--unit=kavrel-x", "--quiet", "--collect",
                                        "--service-type=exec", "--working-directory=/opt/kavrel",
                                        "--uid=1000", "--gid=1001", "--setenv=HOME=/home/u", "--setenv=A=b c",
                                        "--", "/opt/kavrel/kavrel", "/S"}));
    // Without an identity and environment, the --uid, --gid and --setenv options disappear while
    // the "--" stays.
    spec.as.reset();
    spec.env.clear();
    EXPECT_EQ(
        systemd_run_argv("u", spec),
        (std::vector<std::string>{"systemd-run", "--unit=u", "--quiet", "--collect", "--service-type=exec",
                                  "--working-directory=/opt/kavrel", "--", "/opt/kavrel/kavrel", "/S"}));
}

}  // namespace
}  // namespace kavrel::service_update
