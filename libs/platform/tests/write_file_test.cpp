#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>

#include "kavrel/platform/read_file.hpp"
#include "kavrel/platform/write_file.hpp"
#include "kavrel/testkit/testkit.hpp"

namespace kavrel::platform {
namespace {

namespace fs = std::filesystem;

unsigned mode_of(const fs::path& p) {
    struct stat st {};
    EXPECT_EQ(::stat(p.c_str(), &st), 0);
    return st.st_mode & 07777;
}

std::vector<std::string> names_in(const fs::path& dir) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

TEST(WriteFileAtomic, ReplacesWholeWithTheAskedModeAndLeavesNoTemporary) {
    testkit::TempDir dir;
    fs::path target = dir / "settings.json";
    { std::ofstream(target) << "old content that is longer than the new one"; }
    ::chmod(target.c_str(), 0644);

    ASSERT_TRUE(write_file_atomic(target, "new"));
    EXPECT_EQ(read_file(target), "new");
    EXPECT_EQ(mode_of(target), 0600u);

    ASSERT_TRUE(write_file_atomic(target, std::string(300000, 'y'), 0644));
    EXPECT_EQ(read_file(target)->size(), 300000u);
    EXPECT_EQ(mode_of(target), 0644u);
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"settings.json"});
}

TEST(WriteFileAtomic, TellsEachPieceOnTheDiskAndWritesTheSameBytes) {
    testkit::TempDir dir;
    fs::path target = dir / "backup.json";
    std::string data(40 << 20, '\0');
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>('a' + i % 23);
    std::vector<std::size_t> told;
    ASSERT_TRUE(write_file_atomic(target, data, 0600, [&](std::size_t on_disk) { told.push_back(on_disk); }));
    EXPECT_EQ(told, (std::vector<std::size_t>{16 << 20, 32 << 20}));
    std::ifstream in(target, std::ios::binary);
    EXPECT_TRUE(std::string(std::istreambuf_iterator<char>(in), {}) == data) << "the bytes written differ";
    EXPECT_EQ(mode_of(target), 0600u);
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"backup.json"});

    // A file of one piece or less has nothing to tell before it is whole.
    told.clear();
    ASSERT_TRUE(write_file_atomic(target, "{}", 0600, [&](std::size_t on_disk) { told.push_back(on_disk); }));
    EXPECT_TRUE(told.empty());
    EXPECT_EQ(read_file(target), "{}");
}

TEST(WriteFileAtomic, FailureKeepsTheOldContentAndRemovesTheTemporary) {
    testkit::TempDir dir;
    fs::create_directory(dir / "busy");
    { std::ofstream(dir / "busy" / "keep") << "x"; }
    EXPECT_EQ(write_file_atomic(dir / "busy", "y"), std::unexpected(EISDIR));
    EXPECT_EQ(write_file_atomic(dir / "missing" / "f", "y"), std::unexpected(ENOENT));
    EXPECT_EQ(write_file_atomic("/", "y"), std::unexpected(EINVAL));
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"busy"});
    EXPECT_EQ(read_file(dir / "busy" / "keep"), "x");
}

TEST(WriteAll, WritesEverythingThroughAPipe) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    std::string data(50000, 'z');
    ::fcntl(fds[1], F_SETPIPE_SZ, 1 << 20);
    ASSERT_TRUE(write_all(fds[1], data));
    ::close(fds[1]);
    std::string got;
    char buf[4096];
    for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) got.append(buf, static_cast<std::size_t>(n));
    ::close(fds[0]);
    EXPECT_EQ(got, data);
    EXPECT_EQ(write_all(-1, "x"), std::unexpected(EBADF));
}

}  // namespace
}  // namespace kavrel::platform
