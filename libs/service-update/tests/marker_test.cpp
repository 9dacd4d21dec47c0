/*
 * Tests the marker file, a small JSON text with session, time and version, and the removal of
 * installer copies. The first tests compare text alone; the others work on real files in a
 * temporary folder that the fixture makes anew for each test. A marker is written through a
 * temporary file, is used up by the first take, and counts only within a window around the current
 * time.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "kavrel/service_update/marker.hpp"
#include "kavrel/testkit/testkit.hpp"
#include "test_support.hpp"

namespace kavrel::service_update {
namespace {

namespace fs = std::filesystem;
using testing::names_in;
using testing::read_file;
using testing::write_file;

TEST(MarkerJson, IsCompactInKeyOrder) {
    EXPECT_EQ(marker_json(Marker{7, 1700000000, "1.10.1"}), R"({"phien":7,"luc":1700000000,"ban":"1.10.1"})");
    // The largest 32-bit session and 64-bit time must print in full, without sign or rounding, and
    // a quote in the version must be escaped.
    EXPECT_EQ(marker_json(Marker{4294967295u, 18446744073709551615ull, "a\"b"}),
              R"({"phien":4294967295,"luc":18446744073709551615,"ban":"a\"b"})");
}

TEST(ParseMarker, AcceptsOnlyTheThreeKeys) {
    const Marker m{7, 100, "1.2"};
    struct Case {
        std::string text;
        std::optional<Marker> expected;
    };
    // Key order and white space do not matter, and an array with the three values in order is
    // accepted too. Missing, extra or repeated keys, wrong types and text after the end are
    // refused. 4294967296 is one more than a 32-bit session can hold, and 1.0 is refused because
    // the time must be written as an integer.
    const Case cases[] = {
        {R"({"phien":7,"luc":100,"ban":"1.2"})", m},
        {R"({"ban":"1.2","phien":7,"luc":100})", m},
        {" \n{ \"phien\" : 7 , \"luc\" : 100 , \"ban\" : \"1.2\" }\n\t", m},
        {R"([7,100,"1.2"])", m},
        {R"({"phien":7,"luc":100})", std::nullopt},
        {R"({"phien":7,"luc":100,"ban":"1.2","x":1})", std::nullopt},
        {R"({"phien":7,"luc":100,"ban":"1.2","phien":7})", std::nullopt},
        {R"({"phien":7,"phien":7,"ban":"1.2"})", std::nullopt},
        {R"({"phien":7,"luc":100,"ban":1})", std::nullopt},
        {R"({"phien":-7,"luc":100,"ban":"1.2"})", std::nullopt},
        {R"({"phien":4294967296,"luc":100,"ban":"1.2"})", std::nullopt},
        {R"({"phien":7,"luc":1.0,"ban":"1.2"})", std::nullopt},
        {R"({"phien":7,"luc":100,"ban":null})", std::nullopt},
        {R"({"phien":7,"luc":100,"ban":"1.2"} x)", std::nullopt},
        {R"({"phien":7,"luc":100,"ban":"1.2"}{})", std::nullopt},
        {R"([7,100])", std::nullopt},
        {R"([7,100,"1.2",1])", std::nullopt},
        {R"("phien")", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_marker(c.text), c.expected) << c.text;
}

// The paths spell out the file names that write_marker and take_marker use inside the folder they
// are given, so both sides must change together.
class MarkerFolder : public ::testing::Test {
  protected:
    fs::path marker() const { return dir_ / "chay-lai.json"; }
    fs::path temp() const { return dir_ / "chay-lai.json.tam"; }
    testkit::TempDir dir_{"marker"};
};

TEST_F(MarkerFolder, WriteThenTakeRoundTripsAndConsumes) {
    // A temporary file left by an earlier attempt must not stop the write or leak into the new
    // marker.
    write_file(temp(), "half written");
    const Marker m{3, 1000, "1.10.1"};
    ASSERT_TRUE(write_marker(dir_.path(), m));
    EXPECT_EQ(read_file(marker()), marker_json(m));
    EXPECT_FALSE(fs::exists(temp()));
    struct stat st {};
    ASSERT_EQ(::stat(marker().c_str(), &st), 0);
    // Only the owner may read or write the marker.
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    EXPECT_EQ(take_marker(dir_.path(), 1000), m);
    EXPECT_FALSE(fs::exists(marker()));
    // The same call with the same time now finds nothing, because the first take removed the file.
    EXPECT_EQ(take_marker(dir_.path(), 1000), std::nullopt);
}

TEST_F(MarkerFolder, WriteReportsAFailedRenameAndLeavesNoTemporary) {
    fs::create_directories(marker() / "busy");  // a non-empty directory cannot be replaced
    auto written = write_marker(dir_.path(), Marker{1, 2, "3"});
    EXPECT_FALSE(written.has_value());
    // The rename is the step that fails here, after the temporary file was written, so the error
    // path has to clean it up.
    EXPECT_FALSE(fs::exists(temp()));
}

TEST_F(MarkerFolder, TakeKeepsOnlyFreshMarkersOfARealSession) {
    const std::uint64_t now = 1'800'000'000;
    struct Case {
        std::string name;
        std::string content;
        bool relaunch;
    };
    // Both ends of the window are inclusive: 600 s old passes and 601 does not, 60 s ahead passes
    // and 61 does not. The padding is made of spaces, which keep the JSON valid, so only the size
    // separates 4096 bytes from 4097.
    const Case cases[] = {
        {"now", marker_json({5, now, "2"}), true},
        {"600 s before", marker_json({5, now - 600, "2"}), true},
        {"601 s before", marker_json({5, now - 601, "2"}), false},
        {"60 s after", marker_json({5, now + 60, "2"}), true},
        {"61 s after", marker_json({5, now + 61, "2"}), false},
        {"session 0", marker_json({0, now, "2"}), false},
        {"a fourth key", R"({"phien":5,"luc":)" + std::to_string(now) + R"(,"ban":"2","x":0})", false},
        {"ban a number", R"({"phien":5,"luc":)" + std::to_string(now) + R"(,"ban":2})", false},
        {"4096 bytes",
         marker_json({5, now, "2"}) + std::string(4096 - marker_json({5, now, "2"}).size(), ' '), true},
        {"4097 bytes",
         marker_json({5, now, "2"}) + std::string(4097 - marker_json({5, now, "2"}).size(), ' '), false},
        {"garbage", "\xff\xfe", false},
    };
    for (const auto& c : cases) {
        // Both files are written again in each round, since the take before removed them.
        write_file(marker(), c.content);
        write_file(temp(), "left over");
        auto taken = take_marker(dir_.path(), now);
        EXPECT_EQ(taken.has_value(), c.relaunch) << c.name;
        if (taken) {
            EXPECT_EQ(taken->session, 5u) << c.name;
        }
        // The marker goes even when it is refused, so a bad one is not read again at the next
        // start.
        EXPECT_FALSE(fs::exists(marker())) << c.name;
        EXPECT_FALSE(fs::exists(temp())) << c.name;
    }
}

// The temporary file is cleaned up even when there is no marker to take.
TEST_F(MarkerFolder, TakeRemovesALeftoverTemporaryWithoutMarker) {
    write_file(temp(), "x");
    EXPECT_EQ(take_marker(dir_.path(), 10), std::nullopt);
    EXPECT_FALSE(fs::exists(temp()));
}

// The bare prefix "cai-dat-" is enough for deletion. The capital C does not match, and a folder, a
// symbolic link and a name that is not UTF-8 stay although they begin with the prefix.
TEST_F(MarkerFolder, CleanCopiesDeletesOnlyInstallerCopies) {
    write_file(dir_ / "cai-dat-1700000000-42-0", "x");
    write_file(dir_ / "cai-dat-", "x");
    write_file(dir_ / "Cai-dat-1", "x");
    write_file(dir_ / "other", "x");
    write_file(dir_ / "target", "x");
    fs::create_directory(dir_ / "cai-dat-dir");
    write_file(dir_ / "cai-dat-dir" / "inside", "x");
    fs::create_symlink(dir_ / "target", dir_ / "cai-dat-link");
    write_file(dir_ / "cai-dat-\xff", "x");  // not UTF-8

    clean_copies(dir_.path());
    // The expected order is by byte value: the capital comes before the small letters, and 0xff
    // after them.
    EXPECT_EQ(names_in(dir_.path()), (std::vector<std::string>{"Cai-dat-1", "cai-dat-dir", "cai-dat-link",
                                                               "cai-dat-\xff", "other", "target"}));
    EXPECT_TRUE(fs::exists(dir_ / "cai-dat-dir" / "inside"));
    clean_copies(dir_ / "missing");  // nothing to list: nothing happens
}

}  // namespace
}  // namespace kavrel::service_update
