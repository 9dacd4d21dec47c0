// Failures as the user reads them: the codes of SQLite and of the system named in words, the rest unchanged.
#include <gtest/gtest.h>

#include "kavrel/commands/user_words.hpp"

namespace kavrel::commands {
namespace {

TEST(UserWords, NamesCodesInWords) {
    struct Case {
        std::string made;
        std::string shown;
    };
    const Case cases[] = {
        {"lỗi cơ sở dữ liệu: database is locked",
         "lỗi cơ sở dữ liệu: kho dữ liệu đang bị một chương trình khác giữ; hãy đóng chương trình đó rồi thử "
         "lại"},
        {"Không mở được kho proxy: lỗi cơ sở dữ liệu: attempt to write a readonly database",
         "Không mở được kho proxy: lỗi cơ sở dữ liệu: tệp dữ liệu chỉ cho phép đọc, không ghi được"},
        {"lỗi cơ sở dữ liệu: UNIQUE constraint failed: proxies.dedupe_hash",
         "lỗi cơ sở dữ liệu: dữ liệu bị trùng"},
        {"Không ghi được tệp: lỗi ghi tệp cấu hình: Read-only file system (os error 30)",
         "Không ghi được tệp: lỗi ghi tệp cấu hình: ổ đĩa chỉ cho phép đọc"},
        {"Không ghi được tệp sao lưu: Operation not permitted (os error 1)",
         "Không ghi được tệp sao lưu: không được phép làm việc này"},
        {"lỗi ghi tệp cấu hình: Permission denied (os error 13)",
         "lỗi ghi tệp cấu hình: không có quyền truy cập"},
        // No prefix; two causes in one text; a code without words of its own.
        {"No such file or directory (os error 2)", "không có tệp hoặc thư mục này"},
        {"a: No space left on device (os error 28); b: Bad address (os error 14)",
         "a: ổ đĩa đã hết chỗ trống; b: lỗi hệ thống"},
        // Texts of our own, and look-alikes, stay as they are.
        {"Không tìm thấy proxy #7", "Không tìm thấy proxy #7"},
        {"lỗi cơ sở dữ liệu: no such table: proxies", "lỗi cơ sở dữ liệu: no such table: proxies"},
        {"tên (os error x) lạ", "tên (os error x) lạ"},
        {"cắt (os error 3", "cắt (os error 3"},
        {"database is locked", "database is locked"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(user_words(c.made), c.shown) << c.made;
}

TEST(UserWords, NoCodeReachesThePage) {
    const std::string shown =
        failure_for_page("Không ghi được tệp: lỗi ghi tệp cấu hình: Read-only file system (os error 30)");
    EXPECT_EQ(shown.find("os error"), std::string::npos);
    EXPECT_EQ(failure_for_page("Số phút xoay phải từ 1 đến 1440"), "Số phút xoay phải từ 1 đến 1440");
}

}  // namespace
}  // namespace kavrel::commands
