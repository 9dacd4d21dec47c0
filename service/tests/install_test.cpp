#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>

#include "install.hpp"
#include "kavrel/testkit/testkit.hpp"

namespace kavrel::service {
namespace {

namespace fs = std::filesystem;
using Calls = std::vector<std::vector<std::string>>;

std::string read(const fs::path& p) {
    std::ifstream in(p);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Records systemctl calls; the call whose first word is fail_on fails with "boom".
struct Recorder {
    Calls calls;
    std::string fail_on;
    Systemctl runner() {
        return [this](const std::vector<std::string>& args) -> std::expected<void, std::string> {
            calls.push_back(args);
            if (!args.empty() && args[0] == fail_on) return std::unexpected("boom");
            return {};
        };
    }
};

TEST(Unit, TextRunsTheProgramAndRestartsOnFailure) {
    auto text = unit_text("/opt/kavrel/kavrel-service");
    EXPECT_NE(text.find("\nExecStart=\"/opt/kavrel/kavrel-service\"\n"), std::string::npos) << text;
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
    ASSERT_TRUE(install({tmp.path(), r.runner()}, "/opt/kavrel/kavrel-service"));
    EXPECT_EQ(read(tmp / "kavrel-service.service"), unit_text("/opt/kavrel/kavrel-service"));
    struct stat st {};
    ::stat((tmp / "kavrel-service.service").c_str(), &st);
    EXPECT_EQ(st.st_mode & 0777, 0644u);
    EXPECT_EQ(r.calls, (Calls{{"daemon-reload"},
                              {"enable", "kavrel-service.service"},
                              {"restart", "kavrel-service.service"}}));
    // Again: an update rewrites the unit and restarts the running service.
    ASSERT_TRUE(install({tmp.path(), r.runner()}, "/opt/new/kavrel-service"));
    EXPECT_EQ(read(tmp / "kavrel-service.service"), unit_text("/opt/new/kavrel-service"));
}

struct InstallFailure {
    std::string fail_on;
    std::string text;
};

class InstallFails : public testing::TestWithParam<InstallFailure> {};

TEST_P(InstallFails, WithTheStepsText) {
    testkit::TempDir tmp;
    Recorder r{{}, GetParam().fail_on};
    auto result = install({tmp.path(), r.runner()}, "/opt/kavrel/kavrel-service");
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(Steps, InstallFails,
                         testing::Values(InstallFailure{"daemon-reload", "Không cập nhật được dịch vụ: boom"},
                                         InstallFailure{"enable", "Không tạo được dịch vụ: boom"},
                                         InstallFailure{"restart",
                                                        "Đã cài nhưng không khởi động được dịch vụ: boom"}));

TEST(Install, AnUnwritableFolderFailsBeforeSystemctl) {
    Recorder r;
    auto result = install({"/nonexistent/folder", r.runner()}, "/opt/kavrel/kavrel-service");
    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error().starts_with("Không tạo được dịch vụ: ")) << result.error();
    EXPECT_TRUE(r.calls.empty());
}

TEST(Install, WithoutAdminRightsNothingIsTouched) {
    testkit::TempDir tmp;
    Recorder r;
    std::ofstream(tmp / "kavrel-service.service") << "x";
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
    EXPECT_EQ(r.calls, (Calls{{"disable", "--now", "kavrel-service.service"}, {"daemon-reload"}}));
}

TEST(Uninstall, AServiceThatWillNotStopStaysInstalled) {
    testkit::TempDir tmp;
    Recorder r{{}, "disable"};
    std::ofstream(tmp / "kavrel-service.service") << "x";
    auto result = uninstall({tmp.path(), r.runner()});
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "Không dừng được dịch vụ: boom");
    EXPECT_TRUE(fs::exists(tmp / "kavrel-service.service"));
}

}  // namespace
}  // namespace kavrel::service
