// kavrel-dev invoke as a real program: command lines through the real dispatcher on one data folder.
#include <gtest/gtest.h>

#include <filesystem>

#include "kavrel/testkit/testkit.hpp"

namespace kavrel::commands::test {
namespace {

std::vector<std::string> invoke_argv(const testkit::TempDir& dir, std::vector<std::string> extra = {}) {
    std::vector<std::string> argv = {(testkit::build_dir() / "tools/kavrel-dev/kavrel-dev").string(),
                                     "invoke",
                                     "--data",
                                     (dir / "data").string(),
                                     "--seal-key",
                                     (dir / "seal.key").string()};
    argv.insert(argv.end(), extra.begin(), extra.end());
    return argv;
}

TEST(DevInvoke, AnswersEachLine) {
    testkit::TempDir dir{"kavrel-invoke"};
    auto r = testkit::run(invoke_argv(dir),
                          "platform_info\n\ninstalled_apps {}\nNope {}\nhotkey_status {\"x\":1}\n");
    EXPECT_EQ(r.exit_code, 0) << r.out;
    EXPECT_EQ(r.out,
              "{\"command\":\"platform_info\",\"ok\":{\"os\":\"linux\",\"vpnPermission\":true}}\n"
              "{\"command\":\"installed_apps\",\"error\":\"Chỉ có trên Android\"}\n"
              "{\"command\":\"Nope\",\"error\":\"Command Nope not found\"}\n"
              "{\"command\":\"hotkey_status\",\"error\":\"invalid args for command `hotkey_status`: no "
              "arguments are read\"}\n");
    EXPECT_TRUE(std::filesystem::exists(dir / "data" / "proxies.db"));
}

TEST(DevInvoke, DialogsAnswerWithTheNamedFiles) {
    testkit::TempDir dir{"kavrel-invoke"};
    const auto backup = dir / "backup.json";
    auto cancelled = testkit::run(invoke_argv(dir), "export_backup {\"password\":null}\n");
    EXPECT_EQ(cancelled.out, "{\"command\":\"export_backup\",\"ok\":null}\n")
        << "no file: the dialog was cancelled";
    auto saved =
        testkit::run(invoke_argv(dir, {"--save-as", backup.string()}),
                     "import_proxies {\"text\":\"1.2.3.4:8080\",\"group\":null,\"defaultPlain\":\"http\"}\n"
                     "export_backup {\"password\":null}\n");
    EXPECT_EQ(saved.exit_code, 0) << saved.out;
    EXPECT_TRUE(std::filesystem::exists(backup)) << saved.out;
    auto picked = testkit::run(invoke_argv(dir, {"--open", backup.string()}), "pick_backup_file {}\n");
    EXPECT_TRUE(picked.out.starts_with("{\"command\":\"pick_backup_file\",\"ok\":{")) << picked.out;
}

TEST(DevInvoke, RefusalsBeforeAnyCommand) {
    testkit::TempDir dir{"kavrel-invoke"};
    auto usage = testkit::run({(testkit::build_dir() / "tools/kavrel-dev/kavrel-dev").string(), "invoke"});
    EXPECT_EQ(usage.exit_code, 2);
    std::filesystem::create_directories(dir / "data" / "proxies.db");
    auto store = testkit::run(invoke_argv(dir), "platform_info\n");
    EXPECT_EQ(store.exit_code, 1);
    EXPECT_TRUE(store.out.starts_with("Không mở được kho proxy: ")) << store.out;
    auto config = testkit::run(invoke_argv(dir, {"--test-config", (dir / "none.json").string()}), "");
    EXPECT_EQ(config.exit_code, 1);
    EXPECT_TRUE(config.out.starts_with("test configuration ")) << config.out;
}

}  // namespace
}  // namespace kavrel::commands::test
