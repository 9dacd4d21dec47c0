/*
 * Checks that to_text turns each listed BuildError value into its exact Vietnamese sentence. A
 * single table pairs an error with the full expected text, and one loop compares them, so a change
 * to any of these wordings shows up as a mismatch here.
 */
#include "kavrel/singbox/build_error.hpp"

#include <gtest/gtest.h>

namespace kavrel::singbox {
namespace {

using namespace build_error;

TEST(BuildErrorText, InsertsCarriedTextsUnchanged) {
    struct Case {
        BuildError error;
        std::string text;
    };
    // Carried texts that are empty or hold spaces, parentheses or braces must come out as they
    // went in: `{y}` stays `{y}` and is not taken for a format placeholder.
    const Case cases[] = {
        {InvalidProxy{"my proxy", "cổng bằng 0"}, "proxy \"my proxy\" không hợp lệ: cổng bằng 0"},
        {InvalidProxy{"", "x"}, "proxy \"\" không hợp lệ: x"},
        {EmptyTag{}, "tag rỗng"},
        {InvalidRemoteDns{"trống ( )"}, "địa chỉ DNS từ xa không hợp lệ: trống ( )"},
        {ZeroPort{"mixed"}, "cổng mixed không được bằng 0"},
        {ZeroPort{"Clash API"}, "cổng Clash API không được bằng 0"},
        {ZeroPort{"kiểm tra"}, "cổng kiểm tra không được bằng 0"},
        {DuplicatePort{65535}, "cổng 65535 bị dùng nhiều lần"},
        {InvalidLogLevel{""}, "mức log không hợp lệ: "},
        {InvalidLogLevel{"Warn"}, "mức log không hợp lệ: Warn"},
        {EmptyClashSecret{}, "Clash API cần secret khác rỗng"},
        {EmptyCheckList{}, "danh sách proxy cần kiểm tra đang trống"},
        {InvalidTunName{"a b"}, "tên card mạng ảo không hợp lệ: a b"},
        {InvalidRouting{"quy tắc 2: x {y}"}, "quy tắc chia luồng không hợp lệ: quy tắc 2: x {y}"},
    };
    for (const auto& c : cases) EXPECT_EQ(to_text(c.error), c.text);
}

}  // namespace
}  // namespace kavrel::singbox
