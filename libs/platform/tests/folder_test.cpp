/*
 * Checks folder_names against real folders in a temporary directory: what it lists, that it
 * neither depends on nor spoils the state of the descriptor it is given, and which errno it
 * returns for a descriptor it cannot list.
 */
#include "kavrel/platform/folder.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>

#include "kavrel/platform/owned_fd.hpp"
#include "kavrel/testkit/testkit.hpp"

namespace kavrel::platform {
namespace {

namespace fs = std::filesystem;

// The system returns entries in no fixed order, so names are sorted before they are compared.
std::vector<std::string> sorted(std::vector<std::string> names) {
    std::sort(names.begin(), names.end());
    return names;
}

// Every entry but "." and "..", links and folders as themselves; the folder's own descriptor is read from
// its start whatever was read through it before, and stays usable.
TEST(FolderNames, ListsEveryEntryOfTheOpenFolder) {
    testkit::TempDir dir;
    fs::create_directory(dir / "empty");
    fs::create_directory(dir / "sub");
    std::ofstream(dir / "a.txt") << "a";
    std::ofstream(dir / ".hidden") << "h";
    fs::create_symlink(dir / "missing", dir / "dangling");
    const std::vector<std::string> all = {".hidden", "a.txt", "dangling", "empty", "sub"};

    OwnedFd empty(::open((dir / "empty").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    EXPECT_EQ(folder_names(empty.get()), std::vector<std::string>{});

    OwnedFd fd(::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_TRUE(fd.valid());
    // Room for two records at most, while the folder has seven with "." and "..", so the position
    // is left partway through the listing.
    char buffer[64];
    ASSERT_GT(::syscall(SYS_getdents64, fd.get(), buffer, sizeof buffer), 0);  // moves the shared position
    // The second round would come back short if the first had left the descriptor at the end or
    // closed.
    for (int round = 0; round < 2; ++round) {
        auto names = folder_names(fd.get());
        ASSERT_TRUE(names) << round;
        EXPECT_EQ(sorted(*names), all) << round;
    }
}

TEST(FolderNames, TheSystemsErrorForWhatIsNoFolder) {
    testkit::TempDir dir;
    std::ofstream(dir / "file") << "x";
    OwnedFd file(::open((dir / "file").c_str(), O_RDONLY | O_CLOEXEC));
    EXPECT_EQ(folder_names(file.get()), std::unexpected(ENOTDIR));
    EXPECT_EQ(folder_names(-1), std::unexpected(EBADF));
}

}  // namespace
}  // namespace kavrel::platform
