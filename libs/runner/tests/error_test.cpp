/*
 * Pins the exact text a RunnerError shows for each case in the table, so a change of wording,
 * punctuation or number format fails here. The parameterized test compares text() with the
 * expected string, byte for byte.
 */
#include <gtest/gtest.h>

#include "kavrel/runner/error.hpp"

namespace kavrel::runner {
namespace {

struct TextCase {
    RunnerError error;
    std::string text;
};

class RunnerErrorText : public ::testing::TestWithParam<TextCase> {};

TEST_P(RunnerErrorText, ShowsFixedText) {
    EXPECT_EQ(GetParam().error.text(), GetParam().text);
}

// An exit code prints as a signed decimal, and a missing one as "không rõ". An error made from an
// errno value adds "(os error N)" after the system's message, while a SysError without a number
// shows its message alone.
INSTANTIATE_TEST_SUITE_P(
    Variants, RunnerErrorText,
    ::testing::Values(
        TextCase{{RunnerError::Spawn{platform::SysError::from_errno(2)}},
                 "không chạy được sing-box: No such file or directory (os error 2)"},
        TextCase{{RunnerError::EarlyExit{1, "a | b"}}, "sing-box dừng ngay khi khởi động (mã 1): a | b"},
        TextCase{{RunnerError::EarlyExit{-1073741819, ""}},
                 "sing-box dừng ngay khi khởi động (mã -1073741819): "},
        TextCase{{RunnerError::EarlyExit{std::nullopt, "x"}},
                 "sing-box dừng ngay khi khởi động (mã không rõ): x"},
        TextCase{{RunnerError::Rejected{"bad key"}}, "cấu hình sing-box bị từ chối: bad key"},
        TextCase{{RunnerError::Rejected{""}}, "cấu hình sing-box bị từ chối: "},
        TextCase{{RunnerError::WriteConfig{platform::SysError{"đường dẫn không có thư mục", std::nullopt}}},
                 "lỗi ghi tệp cấu hình: đường dẫn không có thư mục"},
        TextCase{{RunnerError::WriteConfig{platform::SysError::from_errno(13)}},
                 "lỗi ghi tệp cấu hình: Permission denied (os error 13)"}));

}  // namespace
}  // namespace kavrel::runner
