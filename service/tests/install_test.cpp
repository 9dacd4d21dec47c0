/*
 * Tests for installing and removing the systemd unit, run against a temporary folder instead of
 * the system's. Each install test builds a program folder with installed_program, passes install a
 * target made of the unit folder and a Recorder's runner, and then compares the unit file and the
 * recorded systemctl calls. Further tests cover the unit's text, the quoting of paths, and
 * refusals that must leave both files and systemctl untouched. The expected error texts are
 * compared word for word, so a changed message has to be changed here as well.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <unistd.h>

#include <fstream>
#include <functional>

#include <fmt/format.h>

#include "install.hpp"
#include "kavrel/testkit/testkit.hpp"

namespace kavrel::service {
namespace {

namespace fs = std::filesystem;
using Calls = std::vector<std::vector<std::string>>;

// A file that cannot be opened reads as an empty string, so a missing unit shows up as a failed
// comparison with the expected text.
std::string read(const fs::path& p) {
    std::ifstream in(p);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Records systemctl calls; the call whose first word is fail_on fails with "boom".
struct Recorder {
    Calls calls;
    std::string fail_on;
    Systemctl runner() {
        // The lambda keeps a pointer to this Recorder, so the Recorder must outlive each target
        // that holds the runner.
        return [this](const std::vector<std::string>& args) -> std::expected<void, std::string> {
            calls.push_back(args);
            // The call is recorded before it fails, so a failing step still shows in calls. With
            // fail_on left empty, the calls made here all succeed.
            if (!args.empty() && args[0] == fail_on) return std::unexpected("boom");
            return {};
        };
    }
};

// An installation folder as the installer leaves it: root's, 0755, with the service program and sing-box.
fs::path installed_program(const fs::path& folder) {
    fs::create_directories(folder);
    // The rights are set explicitly because those given at creation depend on the umask, and
    // install refuses folders and programs that group or others can write.
    fs::permissions(folder, fs::perms(0755));
    for (const char* name : {"kavrel-service", "sing-box"}) {
        std::ofstream(folder / name) << "#!/bin/sh\n";
        fs::permissions(folder / name, fs::perms(0755));
    }
    return folder / "kavrel-service";
}

TEST(Unit, TextRunsTheProgramAndRestartsOnFailure) {
    auto text = unit_text("/opt/kavrel/kavrel-service");
    EXPECT_NE(text.find("\nExecStart=\"/opt/kavrel/kavrel-service\"\n"), std::string::npos) << text;
    // Each entry is searched with a newline on both sides, so it must be a whole line:
    // "RestartSec=5" would not match inside "RestartSec=50".
    for (const char* line :
         {"Description=ZEVRIN Kavrel - chế độ toàn máy", "Type=notify", "Restart=on-failure", "RestartSec=5",
          "StartLimitIntervalSec=0", "WantedBy=multi-user.target"})
        EXPECT_NE(text.find(std::string("\n") + line + "\n"), std::string::npos) << line;
}

struct QuoteCase {
    std::string path;
    std::string quoted;
};

class Quote : public testing::TestWithParam<QuoteCase> {};

// The quoted form must come back from systemd as one literal word. Quotes and backslashes get a
// backslash, while % and $ are doubled, since systemd would otherwise expand them: /opt/100%/$HOME
// becomes "/opt/100%%/$$HOME".
TEST_P(Quote, MakesOneWord) {
    EXPECT_EQ(systemd_quote(GetParam().path), GetParam().quoted);
}

INSTANTIATE_TEST_SUITE_P(Paths, Quote,
                         testing::Values(QuoteCase{"/opt/k/kavrel-service", "\"/opt/k/kavrel-service\""},
                                         QuoteCase{"/opt/my apps/k", "\"/opt/my apps/k\""},
                                         QuoteCase{"/opt/a\"b\\c", "\"/opt/a\\\"b\\\\c\""},
                                         QuoteCase{"/opt/100%/$HOME", "\"/opt/100%%/$$HOME\""}));

TEST(Install, WritesTheUnitEnablesAndRestarts) {
    testkit::TempDir tmp;
    Recorder r;
    auto program = installed_program(tmp / "opt" / "kavrel");
    // The temporary folder itself plays the unit folder, and the program lies deeper inside it.
    // The target's third member, the rights check, keeps its default here.
    ASSERT_TRUE(install({tmp.path(), r.runner()}, program));
    EXPECT_EQ(read(tmp / "kavrel-service.service"), unit_text(program));
    struct stat st {};
    ::stat((tmp / "kavrel-service.service").c_str(), &st);
    // The mask drops the file type bits, leaving the permissions: the owner may write the unit,
    // the others may read it.
    EXPECT_EQ(st.st_mode & 0777, 0644u);
    EXPECT_EQ(r.calls, (Calls{{"daemon-reload"},
                              {"enable", "kavrel-service.service"},
                              {"restart", "kavrel-service.service"}}));
    // Again: an update rewrites the unit and restarts the running service.
    auto moved = installed_program(tmp / "opt" / "new");
    ASSERT_TRUE(install({tmp.path(), r.runner()}, moved));
    EXPECT_EQ(read(tmp / "kavrel-service.service"), unit_text(moved));
}

TEST(Install, UnderAnotherRootOnlyWritesAndEnables) {
    testkit::TempDir tmp;
    Recorder r;
    auto program = installed_program(tmp / "opt" / "kavrel");
    InstallTarget target{tmp.path(), r.runner()};
    // Without start, neither the reload nor the restart is sent. Enabling remains, and the unit is
    // written just the same.
    target.start = false;
    ASSERT_TRUE(install(target, program));
    EXPECT_EQ(read(tmp / "kavrel-service.service"), unit_text(program));
    EXPECT_EQ(r.calls, (Calls{{"enable", "kavrel-service.service"}}));
}

struct InstallFailure {
    std::string fail_on;
    std::string text;
};

class InstallFails : public testing::TestWithParam<InstallFailure> {};

// Fails one systemctl step at a time and expects that step's own message with the runner's "boom"
// at its end. A failed restart says that the service is installed already, since the unit is
// written and enabled by then.
TEST_P(InstallFails, WithTheStepsText) {
    testkit::TempDir tmp;
    Recorder r{{}, GetParam().fail_on};
    auto result = install({tmp.path(), r.runner()}, installed_program(tmp / "opt"));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(Steps, InstallFails,
                         testing::Values(InstallFailure{"daemon-reload", "Không cập nhật được dịch vụ: boom"},
                                         InstallFailure{"enable", "Không tạo được dịch vụ: boom"},
                                         InstallFailure{"restart",
                                                        "Đã cài nhưng không khởi động được dịch vụ: boom"}));

// The unit cannot be written into a folder that does not exist. The empty call list shows that the
// write comes before the first systemctl call, so a failed write leaves systemd as it was.
TEST(Install, AnUnwritableFolderFailsBeforeSystemctl) {
    testkit::TempDir tmp;
    Recorder r;
    auto result = install({"/nonexistent/folder", r.runner()}, installed_program(tmp / "opt"));
    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error().starts_with("Không tạo được dịch vụ: ")) << result.error();
    EXPECT_TRUE(r.calls.empty());
}

TEST(Install, WithoutAdminRightsNothingIsTouched) {
    testkit::TempDir tmp;
    Recorder r;
    // The old unit's content "x" serves as a marker: finding it unchanged at the end proves that
    // neither call rewrote or removed the file.
    std::ofstream(tmp / "kavrel-service.service") << "x";
    // The third member answers whether the caller has admin rights. Answering false here gives the
    // same outcome whichever user runs the tests.
    InstallTarget target{tmp.path(), r.runner(), [] { return false; }};
    const std::string text =
        "Không mở được trình quản lý dịch vụ (cần quyền quản trị): Operation not permitted (os error 1)";
    auto installed = install(target, "/opt/kavrel/kavrel-service");
    ASSERT_FALSE(installed);
    EXPECT_EQ(installed.error(), text);
    auto removed = uninstall(target);
    ASSERT_FALSE(removed);
    EXPECT_EQ(removed.error(), text);
    EXPECT_TRUE(r.calls.empty());
    EXPECT_EQ(read(tmp / "kavrel-service.service"), "x");
}

// With no unit file there is nothing to disable, so uninstalling twice is not an error and
// systemctl is not called.
TEST(Uninstall, NothingInstalledIsSuccess) {
    testkit::TempDir tmp;
    Recorder r;
    EXPECT_TRUE(uninstall({tmp.path(), r.runner()}));
    EXPECT_TRUE(r.calls.empty());
}

TEST(Uninstall, StopsDisablesAndRemoves) {
    testkit::TempDir tmp;
    Recorder r;
    std::ofstream(tmp / "kavrel-service.service") << "x";
    ASSERT_TRUE(uninstall({tmp.path(), r.runner()}));
    EXPECT_FALSE(fs::exists(tmp / "kavrel-service.service"));
    // disable with --now also stops the service. The reload at the end makes systemd forget the
    // removed unit.
    EXPECT_EQ(r.calls, (Calls{{"disable", "--now", "kavrel-service.service"}, {"daemon-reload"}}));
}

TEST(Uninstall, AServiceThatWillNotStopStaysInstalled) {
    testkit::TempDir tmp;
    // The failing disable must end the uninstall before the file is deleted; otherwise a running
    // service would be left without its unit.
    Recorder r{{}, "disable"};
    std::ofstream(tmp / "kavrel-service.service") << "x";
    auto result = uninstall({tmp.path(), r.runner()});
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "Không dừng được dịch vụ: boom");
    EXPECT_TRUE(fs::exists(tmp / "kavrel-service.service"));
}

// The service runs these as root: anyone else able to change them would own the machine.
TEST(Install, RefusesAnInstallationOthersCouldChange) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to own the installation";
    struct Case {
        std::string name;
        // Changes one thing in a folder that install would otherwise accept, so the refusal can be
        // traced to that change alone.
        std::function<void(const fs::path& folder)> spoil;
        std::string text;  // {} stands for the folder
    };
    const std::vector<Case> cases = {
        {"group-writable folder", [](const fs::path& f) { fs::permissions(f, fs::perms(0775)); },
         "Từ chối cài dịch vụ: {} cho phép nhóm hoặc người khác ghi (quyền 775)"},
        {"program writable by others",
         [](const fs::path& f) { fs::permissions(f / "kavrel-service", fs::perms(0757)); },
         "Từ chối cài dịch vụ: {}/kavrel-service cho phép nhóm hoặc người khác ghi (quyền 757)"},
        {"sing-box of another user",
         [](const fs::path& f) { ASSERT_EQ(::chown((f / "sing-box").c_str(), 65534, 0), 0); },
         "Từ chối cài dịch vụ: {}/sing-box thuộc người dùng 65534, không phải root"},
        {"folder of another user", [](const fs::path& f) { ASSERT_EQ(::chown(f.c_str(), 65534, 65534), 0); },
         "Từ chối cài dịch vụ: {} thuộc người dùng 65534, không phải root"},
        {"sing-box linked to a group-writable file",
         [](const fs::path& f) {
             // The rights are read through the link, from the file it leads to, while the message
             // names the link's own path.
             std::ofstream(f / "elsewhere") << "x";
             fs::permissions(f / "elsewhere", fs::perms(0664));
             fs::remove(f / "sing-box");
             fs::create_symlink(f / "elsewhere", f / "sing-box");
         },
         "Từ chối cài dịch vụ: {}/sing-box cho phép nhóm hoặc người khác ghi (quyền 664)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh folder and Recorder for each case, so one case's changed owner or rights cannot
        // cause the next one's refusal.
        testkit::TempDir tmp;
        Recorder r;
        auto program = installed_program(tmp / "opt");
        // An ASSERT inside spoil leaves just that lambda: a failed chown marks the test as failed,
        // yet install below still runs.
        c.spoil(tmp / "opt");
        auto result = install({tmp.path(), r.runner()}, program);
        ASSERT_FALSE(result);
        // The format string comes from the table at run time, so fmt::runtime is needed to skip
        // the compile-time check.
        EXPECT_EQ(result.error(), fmt::format(fmt::runtime(c.text), (tmp / "opt").string()));
        EXPECT_TRUE(r.calls.empty());
        EXPECT_FALSE(fs::exists(tmp / "kavrel-service.service"));
    }
}

}  // namespace
}  // namespace kavrel::service
