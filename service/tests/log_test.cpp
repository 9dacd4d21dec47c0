/*
 * Tests for the service's log, which writes stamped lines to a file or, without one, to standard
 * error. They pin the line format, the size at which writing stops, and the refusal to take over
 * an existing file. Each test calls init on a temporary path, or leaves it out, and then reads
 * back what line produced.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <regex>

#include "kavrel/testkit/testkit.hpp"
#include "log.hpp"

namespace kavrel::service {
namespace {

namespace fs = std::filesystem;

std::string read(const fs::path& p) {
    std::ifstream in(p);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(Log, WritesStampedLines) {
    testkit::TempDir tmp;
    Log log;
    log.init(tmp / "service.log");
    log.line("dịch vụ khởi động");
    log.line("hai\ndòng");
    // The stamp belongs to the call, not to each row of text: the newline inside the second
    // message is kept and no second stamp follows it.
    EXPECT_TRUE(std::regex_match(read(tmp / "service.log"),
                                 std::regex(R"(\[\d+\] dịch vụ khởi động\n\[\d+\] hai\ndòng\n)")));
}

// existing is the file size in bytes before the last line is written; written says whether that
// line must appear.
struct SizeCase {
    std::size_t existing;
    bool written;
};

class LogSizeLimit : public testing::TestWithParam<SizeCase> {};

// The log is opened fresh, so the existing size comes from lines written through it.
TEST_P(LogSizeLimit, WritesOnlyWhileTheFileHoldsAtMostTheLimit) {
    testkit::TempDir tmp;
    Log log;
    log.init(tmp / "service.log");
    // One long line brings the file to the wanted size: "[seconds] " + text + "\n".
    log.line("x");
    auto stamp_len = fs::file_size(tmp / "service.log") - 2;  // "[seconds] " without "x\n"
    // Empties the file while the log has it open; the size assertion below holds only if the next
    // line lands at the new start.
    fs::resize_file(tmp / "service.log", 0);
    // With a ten-digit time the stamp takes 13 bytes, so for 1048575 the text is 1048561 letters:
    // 13 + 1048561 + 1 for the newline. One byte more reaches the limit, and "next" is dropped.
    log.line(std::string(GetParam().existing - stamp_len - 1, 'a'));
    ASSERT_EQ(fs::file_size(tmp / "service.log"), GetParam().existing);
    log.line("next");
    auto text = read(tmp / "service.log");
    EXPECT_EQ(text.ends_with("next\n"), GetParam().written);
}

INSTANTIATE_TEST_SUITE_P(Sizes, LogSizeLimit,
                         testing::Values(SizeCase{1048575, true}, SizeCase{1048576, false},
                                         SizeCase{2000, true}));

TEST(Log, WithoutAFileLinesGoToStandardError) {
    Log log;
    testing::internal::CaptureStderr();
    log.line("trước khi mở");
    auto err = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(std::regex_match(err, std::regex(R"(\[\d+\] trước khi mở\n)"))) << err;
}

TEST(Log, AnExistingFileIsLeftAloneAndLinesGoToStandardError) {
    testkit::TempDir tmp;
    std::ofstream(tmp / "service.log") << "old";
    Log log;
    testing::internal::CaptureStderr();
    // Opening fails because the file exists. The reason goes to standard error, and so does each
    // later line.
    log.init(tmp / "service.log");
    log.line("sau");
    auto err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(read(tmp / "service.log"), "old");
    EXPECT_NE(
        err.find("không mở được log " + (tmp / "service.log").string() + ": File exists (os error 17)\n"),
        std::string::npos)
        << err;
    EXPECT_NE(err.find("] sau\n"), std::string::npos) << err;
}

}  // namespace
}  // namespace kavrel::service
