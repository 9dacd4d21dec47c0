/*
 * Checks that a configuration is written as indented JSON with mode 0600, that a reader sees
 * either the old or the new text, and that failures come back as errors with exact wording. Each
 * test works in its own temporary folder and ends by looking there for leftover temporary files,
 * so neither success nor failure may leave one behind.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <sstream>
#include <thread>

#include "kavrel/runner/write_config.hpp"
#include "kavrel/testkit/testkit.hpp"

namespace kavrel::runner {
namespace {

namespace fs = std::filesystem;

std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Names in dir that look like our temporary files.
std::vector<std::string> temp_files(const fs::path& dir) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir)) {
        std::string name = e.path().filename().string();
        // This pattern has to match the temporary names that write_config uses; otherwise the
        // emptiness checks pass without testing anything.
        if (name.starts_with(".") && name.ends_with(".tmp")) out.push_back(name);
    }
    return out;
}

unsigned mode_of(const fs::path& p) {
    struct stat st {};
    EXPECT_EQ(::stat(p.c_str(), &st), 0);
    // The mask drops the file type bits: a regular file with st_mode 0100600 gives 0600.
    return st.st_mode & 07777;
}

TEST(WriteConfig, WritesIndentedSortedJsonPrivately) {
    testkit::TempDir dir;
    // Keys are given out of order on purpose; the expected text has them sorted at both levels,
    // empty containers on one line, UTF-8 unescaped and no final newline.
    json::Doc doc = {{"zeta", 1},
                     {"alpha", {{"b", json::Doc::array()}, {"a", json::Doc::object()}}},
                     {"list", {1, "tiếng"}}};
    ASSERT_TRUE(write_config(dir / "config.json", doc));
    EXPECT_EQ(
        read_file(dir / "config.json"),
        "{\n  \"alpha\": {\n    \"a\": {},\n    \"b\": []\n  },\n  \"list\": [\n    1,\n    \"tiếng\"\n  ],\n"
        "  \"zeta\": 1\n}");
    EXPECT_EQ(mode_of(dir / "config.json"), 0600u);
    EXPECT_TRUE(temp_files(dir.path()).empty());
}

TEST(WriteConfig, ReplacesExistingFileAndTightensMode) {
    testkit::TempDir dir;
    fs::path target = dir / "config.json";
    { std::ofstream(target) << "old content that is longer than the new one"; }
    ::chmod(target.c_str(), 0644);
    // The old text has 43 characters and the new one 12, so overwriting in place without
    // truncating would leave a tail. The 0644 set above shows that the old mode is not carried
    // over.
    ASSERT_TRUE(write_config(target, json::Doc{{"a", 1}}));
    EXPECT_EQ(read_file(target), "{\n  \"a\": 1\n}");
    EXPECT_EQ(mode_of(target), 0600u);
    EXPECT_TRUE(temp_files(dir.path()).empty());
}

TEST(WriteConfig, ReaderNeverSeesHalfWrittenFile) {
    testkit::TempDir dir;
    fs::path target = dir / "config.json";
    json::Doc small = {{"v", "small"}};
    // The large value makes a write long enough for the reader to have a chance of catching a
    // partial file.
    json::Doc big = {{"v", std::string(200000, 'x')}};
    std::string small_text = json::dump_pretty(small), big_text = json::dump_pretty(big);
    // The target must exist before the reader starts, since a missing file reads as an empty
    // string and would count as bad.
    ASSERT_TRUE(write_config(target, small));
    std::atomic<bool> done{false};
    std::atomic<int> bad{0};
    std::thread reader([&] {
        while (!done) {
            std::string text = read_file(target);
            if (text != small_text && text != big_text) ++bad;
        }
    });
    for (int i = 0; i < 60; ++i) ASSERT_TRUE(write_config(target, i % 2 ? small : big));
    // The reader loops until this is set, so it has to come before join.
    done = true;
    reader.join();
    EXPECT_EQ(bad.load(), 0);
    EXPECT_TRUE(temp_files(dir.path()).empty());
}

struct FailCase {
    std::string name;
    // A function rather than a path, because the cases are built before the test's temporary
    // folder exists.
    std::function<fs::path(const fs::path& dir)> target;
    std::string text;
};

class WriteConfigFails : public ::testing::TestWithParam<FailCase> {};

TEST_P(WriteConfigFails, ReportsErrorAndLeavesNothing) {
    testkit::TempDir dir;
    fs::path target = GetParam().target(dir.path());
    auto r = write_config(target, json::Doc{{"a", 1}});
    ASSERT_FALSE(r);
    ASSERT_TRUE(std::holds_alternative<RunnerError::WriteConfig>(r.error().kind));
    EXPECT_EQ(r.error().text(), GetParam().text);
    EXPECT_TRUE(temp_files(dir.path()).empty());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, WriteConfigFails,
    ::testing::Values(FailCase{"Root", [](const fs::path&) { return fs::path("/"); },
                               "lỗi ghi tệp cấu hình: đường dẫn không có thư mục"},
                      FailCase{"Empty", [](const fs::path&) { return fs::path(); },
                               "lỗi ghi tệp cấu hình: đường dẫn không có thư mục"},
                      FailCase{"MissingFolder", [](const fs::path& d) { return d / "nope" / "config.json"; },
                               "lỗi ghi tệp cấu hình: No such file or directory (os error 2)"},
                      FailCase{"TargetIsFolder",
                               [](const fs::path& d) {
                                   // A file cannot be renamed over a folder, which Linux reports
                                   // as error 21. The parent of sub is the test's own folder, so a
                                   // leftover beside the target would be found by temp_files,
                                   // which does not descend.
                                   fs::create_directory(d / "sub");
                                   fs::create_directory(d / "sub" / "inner");
                                   return d / "sub";
                               },
                               "lỗi ghi tệp cấu hình: Is a directory (os error 21)"}),
    [](const auto& info) { return info.param.name; });

TEST(WriteConfig, FailedRenameKeepsOldTargetAndRemovesTemp) {
    testkit::TempDir dir;
    fs::create_directory(dir / "busy");
    { std::ofstream(dir / "busy" / "keep") << "x"; }
    auto r = write_config(dir / "busy", json::Doc{{"a", 1}});
    ASSERT_FALSE(r);
    EXPECT_TRUE(fs::is_directory(dir / "busy"));
    // The file inside proves that the folder was not emptied or recreated on the way to the error.
    EXPECT_EQ(read_file(dir / "busy" / "keep"), "x");
    EXPECT_TRUE(temp_files(dir.path()).empty());
}

// A bare name has an empty parent path, like the Empty case above, yet it must succeed and not be
// refused for lacking a folder.
TEST(WriteConfig, BareFileNameGoesToWorkingFolder) {
    testkit::TempDir dir;
    fs::path before = fs::current_path();
    fs::current_path(dir.path());
    auto r = write_config("plain.json", json::Doc{{"a", 1}});
    // The working folder is shared by the whole process, so it is restored before the first
    // assertion that could leave the test, and before the temporary folder goes away.
    fs::current_path(before);
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ(read_file(dir / "plain.json"), "{\n  \"a\": 1\n}");
    EXPECT_TRUE(temp_files(dir.path()).empty());
}

}  // namespace
}  // namespace kavrel::runner
