#include <gtest/gtest.h>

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
    big[123456] = '\0';
    std::ofstream(dir / "f", std::ios::binary) << big;
    std::ofstream(dir / "empty");
    std::filesystem::create_directory(dir / "folder");

    EXPECT_EQ(read_file(dir / "f"), big);
    EXPECT_EQ(read_file(dir / "empty"), "");
    EXPECT_EQ(read_file(dir / "missing"), std::unexpected(ENOENT));
    EXPECT_EQ(read_file(dir / "folder"), std::unexpected(EISDIR))
        << "a folder in a file's place must not throw";
}

}  // namespace
}  // namespace kavrel::platform
