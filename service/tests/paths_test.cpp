/*
 * Tests for the service's folder layout and for prepare, which makes the folders ready before use.
 * Paths::make derives the paths from an install folder and a state root; prepare then creates
 * missing folders, tightens their rights, rotates the log and clears out the service folder. The
 * tests lay out a temporary state root, run prepare and look at the result without following
 * links. Several plant a link or a file where a folder belongs, to prove that nothing outside the
 * state root is changed.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>

#include "kavrel/testkit/testkit.hpp"
#include "paths.hpp"

namespace kavrel::service {
namespace {

namespace fs = std::filesystem;

// Parent folders are not created and a failed write is silent, so they must exist before this is
// called.
void write(const fs::path& p, const std::string& text) {
    std::ofstream(p) << text;
}
std::string read(const fs::path& p) {
    std::ifstream in(p);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}
unsigned mode_of(const fs::path& p) {
    // lstat reports a link's own mode, not its target's, so a link left in place of a folder
    // cannot pass as one with mode 0700. The zeroed struct makes a missing path read as 0.
    struct stat st {};
    ::lstat(p.c_str(), &st);
    // The mask keeps the setuid, setgid and sticky bits too, so a comparison with 0700 also proves
    // that these are off.
    return st.st_mode & 07777;
}

TEST(Paths, MadeFromTheInstallFolderAndTheStateRoot) {
    auto p = Paths::make("/opt/kavrel", "/var/lib/kavrel");
    EXPECT_EQ(p.sing_box, "/opt/kavrel/sing-box");
    EXPECT_EQ(p.install_dir, "/opt/kavrel");
    EXPECT_EQ(p.service_dir, "/var/lib/kavrel/service");
    EXPECT_EQ(p.update_dir, "/var/lib/kavrel/update");
    EXPECT_EQ(p.config, "/var/lib/kavrel/service/config.json");
    EXPECT_EQ(p.log, "/var/lib/kavrel/service/service.log");
    auto resolved = Paths::resolve("/srv/state");
    ASSERT_TRUE(resolved);
    EXPECT_EQ(resolved->service_dir, "/srv/state/service");
    // resolve is given the state root alone and finds the install folder by itself, so the test
    // can only demand that it is absolute.
    EXPECT_TRUE(resolved->install_dir.is_absolute());
}

TEST(Prepare, CreatesPrivateFolders) {
    testkit::TempDir tmp;
    auto p = Paths::make("/opt/kavrel", tmp / "root");
    ASSERT_TRUE(p.prepare());
    for (const auto& dir : {tmp / "root", p.service_dir, p.update_dir}) {
        // symlink_status does not follow links, so this holds for a real folder only.
        EXPECT_TRUE(fs::is_directory(fs::symlink_status(dir))) << dir;
        EXPECT_EQ(mode_of(dir), 0700u) << dir;
    }
}

TEST(Prepare, RotatesTheLogAndEmptiesTheServiceFolder) {
    testkit::TempDir tmp;
    auto p = Paths::make("/opt/kavrel", tmp / "root");
    fs::create_directories(p.service_dir / "sub" / "deeper");
    write(p.log, "current");
    // Both logs exist beforehand, so the rotation has to replace the older one rather than fail on
    // it or keep it.
    write(p.service_dir / "service.old.log", "older");
    write(p.config, "{}");
    write(p.service_dir / "sub" / "deeper" / "f", "x");
    // Links inside are removed as links: what they point to stays.
    fs::create_directories(tmp / "outside");
    write(tmp / "outside" / "keep", "keep");
    fs::create_directory_symlink(tmp / "outside", p.service_dir / "dirlink");
    fs::create_symlink(tmp / "outside" / "keep", p.service_dir / "filelink");
    ASSERT_TRUE(p.prepare());
    std::vector<std::string> left;
    for (const auto& e : fs::directory_iterator(p.service_dir)) left.push_back(e.path().filename());
    // The folder must hold this one name, so the order in which the iterator lists entries does
    // not matter. The content check below shows that it is the former current log.
    EXPECT_EQ(left, std::vector<std::string>{"service.old.log"});
    EXPECT_EQ(read(p.service_dir / "service.old.log"), "current");
    EXPECT_EQ(read(tmp / "outside" / "keep"), "keep");
}

// Rotation must depend on a current log being there; otherwise a start without one would lose the
// last log that was kept.
TEST(Prepare, KeepsTheOldLogWhenThereIsNoNewOne) {
    testkit::TempDir tmp;
    auto p = Paths::make("/opt/kavrel", tmp / "root");
    fs::create_directories(p.service_dir);
    write(p.service_dir / "service.old.log", "older");
    ASSERT_TRUE(p.prepare());
    EXPECT_EQ(read(p.service_dir / "service.old.log"), "older");
}

struct LinkCase {
    const char* name;
    // Picks the folder to replace by a link, out of the Paths made for the running test.
    std::function<fs::path(const Paths&)> which;
};

class LinkInPlaceOfAFolder : public testing::TestWithParam<LinkCase> {};

TEST_P(LinkInPlaceOfAFolder, IsReplacedByARealFolder) {
    testkit::TempDir tmp;
    auto p = Paths::make("/opt/kavrel", tmp / "root");
    auto target = tmp / "elsewhere";
    fs::create_directories(target);
    write(target / "precious", "x");
    // Taken before prepare, so that a chmod which followed the link to the target would show as a
    // changed mode.
    auto target_mode = mode_of(target);
    auto dir = GetParam().which(p);
    // For the root case the parent is the temporary folder, which exists already; for the other
    // two this creates the root.
    fs::create_directories(dir.parent_path());
    fs::create_directory_symlink(target, dir);
    ASSERT_TRUE(p.prepare());
    EXPECT_TRUE(fs::is_directory(fs::symlink_status(dir)));
    EXPECT_FALSE(fs::is_symlink(fs::symlink_status(dir)));
    EXPECT_EQ(mode_of(dir), 0700u);
    EXPECT_EQ(read(target / "precious"), "x");
    EXPECT_EQ(mode_of(target), target_mode);
}

INSTANTIATE_TEST_SUITE_P(Folders, LinkInPlaceOfAFolder,
                         testing::Values(LinkCase{"root",
                                                  [](const Paths& p) { return p.service_dir.parent_path(); }},
                                         LinkCase{"service", [](const Paths& p) { return p.service_dir; }},
                                         LinkCase{"update", [](const Paths& p) { return p.update_dir; }}),
                         [](const auto& info) { return std::string(info.param.name); });

// A link in this place is replaced, but a regular file is reported and kept, since its content
// could not be brought back.
TEST(Prepare, AFileInPlaceOfTheServiceFolderIsAnError) {
    testkit::TempDir tmp;
    auto p = Paths::make("/opt/kavrel", tmp / "root");
    fs::create_directories(tmp / "root");
    write(p.service_dir, "not a folder");
    auto r = p.prepare();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), p.service_dir.string() + " không phải thư mục");
    EXPECT_EQ(read(p.service_dir), "not a folder");
}

// A system error says its number too, as every text of the service does.
TEST(Prepare, AFolderThatCannotBeMadeSaysTheSystemsError) {
    testkit::TempDir tmp;
    write(tmp / "file", "a file where a folder goes");
    // The state root lies below a regular file, so creating it fails with ENOTDIR, which is number
    // 20 on Linux.
    auto p = Paths::make("/opt/kavrel", tmp / "file" / "root");
    auto r = p.prepare();
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().ends_with(": Not a directory (os error 20)")) << r.error();
}

TEST(Prepare, LooseRightsOnAnExistingFolderAreTightened) {
    testkit::TempDir tmp;
    auto p = Paths::make("/opt/kavrel", tmp / "root");
    fs::create_directories(p.update_dir);
    // Set apart from the creation, because the umask would otherwise take some of these bits away.
    fs::permissions(p.update_dir, fs::perms(0777));
    ASSERT_TRUE(p.prepare());
    EXPECT_EQ(mode_of(p.update_dir), 0700u);
}

}  // namespace
}  // namespace kavrel::service
