/*
 * Runs read_file over one table of paths, each with the content or errno it must give. Files,
 * links, a FIFO and a device are laid out first in a temporary directory, and the expected value
 * is compared whole, so a wrong error fails as surely as wrong content.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <fstream>

#include "kavrel/platform/read_file.hpp"
#include "kavrel/testkit/testkit.hpp"

namespace kavrel::platform {
namespace {

TEST(ReadFile, WholeContentOrTheSystemsError) {
    testkit::TempDir dir;
    std::string big(200000, 'x');
    // A zero byte in the middle shows up any handling of the content as a C string, which would
    // stop at 123456 of 200000 bytes.
    big[123456] = '\0';
    std::ofstream(dir / "f", std::ios::binary) << big;
    std::ofstream(dir / "empty");
    std::filesystem::create_directory(dir / "folder");
    // A FIFO would block a plain open until a writer came; /dev/zero would never end.
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    std::filesystem::create_symlink("/dev/zero", dir / "zero");
    std::filesystem::create_symlink(dir / "f", dir / "link");

    struct Case {
        std::string name;
        std::filesystem::path path;
        std::expected<std::string, int> want;
        std::size_t max = kMaxReadSize;
    };
    // The cap is inclusive: 200000 bytes pass with a cap of 200000 and give EFBIG with 199999.
    const std::vector<Case> cases = {
        {"regular file", dir / "f", big},
        {"empty file", dir / "empty", ""},
        {"link to a regular file", dir / "link", big},
        {"exactly at the cap", dir / "f", big, big.size()},
        {"one byte past the cap", dir / "f", std::unexpected(EFBIG), big.size() - 1},
        {"missing", dir / "missing", std::unexpected(ENOENT)},
        {"folder", dir / "folder", std::unexpected(EISDIR)},
        {"fifo", dir / "fifo", std::unexpected(EINVAL)},
        {"link to /dev/zero", dir / "zero", std::unexpected(EINVAL)},
    };
    for (const auto& c : cases) EXPECT_EQ(read_file(c.path, c.max), c.want) << c.name;
}

}  // namespace
}  // namespace kavrel::platform
