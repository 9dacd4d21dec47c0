/*
 * Turns the English error texts of the system and of SQLite into Vietnamese for the page. A text
 * passes first through the "(os error N)" replacement and then through the SQLite one, and
 * whatever neither recognises stays as it was. failure_for_page also writes the original to stderr
 * when the wording changed, so the technical detail isn't lost.
 */
#include "kavrel/commands/user_words.hpp"

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <utility>

namespace kavrel::commands {

namespace {

// SQLite messages are replaced only directly after this prefix, so a common word such as
// "interrupted" is left alone elsewhere.
constexpr std::string_view kDatabase = "lỗi cơ sở dữ liệu: ";
constexpr std::string_view kOsError = " (os error ";

// SQLite's messages, by their start (a constraint names its table and column after it).
constexpr std::pair<std::string_view, std::string_view> kSqliteWords[] = {
    {"database is locked",
     "kho dữ liệu đang bị một chương trình khác giữ; hãy đóng chương trình đó rồi thử lại"},
    {"database table is locked",
     "kho dữ liệu đang bị một chương trình khác giữ; hãy đóng chương trình đó rồi thử lại"},
    {"attempt to write a readonly database", "tệp dữ liệu chỉ cho phép đọc, không ghi được"},
    {"unable to open database file", "không mở được tệp dữ liệu"},
    {"disk I/O error", "lỗi đọc ghi ổ đĩa"},
    {"database or disk is full", "ổ đĩa đã hết chỗ trống"},
    {"database disk image is malformed", "tệp dữ liệu bị hỏng"},
    {"file is not a database", "tệp không phải là cơ sở dữ liệu"},
    {"out of memory", "không đủ bộ nhớ"},
    {"interrupted", "bị ngắt giữa chừng"},
    {"UNIQUE constraint failed", "dữ liệu bị trùng"},
    {"CHECK constraint failed", "dữ liệu không hợp lệ"},
    {"NOT NULL constraint failed", "thiếu dữ liệu bắt buộc"},
};

// The views returned point to string literals and stay valid. A code not listed gets the general
// wording, which no longer shows its number.
std::string_view system_words(int code) {
    switch (code) {
        case EPERM:
            return "không được phép làm việc này";
        case ENOENT:
            return "không có tệp hoặc thư mục này";
        case EIO:
            return "lỗi đọc ghi ổ đĩa";
        case ENOEXEC:
            return "tệp không chạy được";
        case ECHILD:
            return "không có tiến trình con";
        case ENOMEM:
            return "không đủ bộ nhớ";
        case EACCES:
            return "không có quyền truy cập";
        case EBUSY:
            return "đang bận";
        case EEXIST:
            return "đã có tệp trùng tên";
        case ENOTDIR:
            return "không phải là thư mục";
        case EISDIR:
            return "là một thư mục";
        case EINVAL:
            return "giá trị không hợp lệ";
        case EMFILE:
        case ENFILE:
            return "đang mở quá nhiều tệp";
        case ETXTBSY:
            return "tệp chương trình đang được dùng";
        case EFBIG:
            return "tệp quá lớn";
        case ENOSPC:
            return "ổ đĩa đã hết chỗ trống";
        case EROFS:
            return "ổ đĩa chỉ cho phép đọc";
        case EPIPE:
            return "kết nối đã bị đóng";
        case ENAMETOOLONG:
            return "tên tệp quá dài";
        case ENOTEMPTY:
            return "thư mục không trống";
        case EDQUOT:
            return "đã dùng hết hạn mức ổ đĩa";
        case EADDRINUSE:
            return "địa chỉ đang được chương trình khác dùng";
        case ENETUNREACH:
            return "không tới được mạng";
        case ECONNRESET:
            return "kết nối bị ngắt";
        case ETIMEDOUT:
            return "hết thời gian chờ";
        case ECONNREFUSED:
            return "kết nối bị từ chối";
        case EHOSTUNREACH:
            return "không tới được máy chủ";
        default:
            return "lỗi hệ thống";
    }
}

// Each "<message> (os error N)" in words; the message starts after the last ": " before it.
std::string system_errors_in_words(std::string text) {
    // Take "a: No such file (os error 2)": at is 15, the digit is at 26 and the bracket at 27. The
    // last ": " is at 1, so start is 3 and the 25 bytes from there become the words for ENOENT.
    for (std::size_t at = text.find(kOsError); at != std::string::npos; at = text.find(kOsError, at)) {
        const std::size_t digits = at + kOsError.size();
        const std::size_t close = text.find(')', digits);
        int code = 0;
        // With no closing bracket after this match, no later match can have one either, so the
        // search ends.
        if (close == std::string::npos) break;
        auto [end, ec] = std::from_chars(text.data() + digits, text.data() + close, code);
        // The whole space up to the bracket must be a number that fits an int. "(os error 2x)" or
        // an empty number stays as written, and the search goes on from the bracket.
        if (ec != std::errc{} || end != text.data() + close) {
            at = close;
            continue;
        }
        const std::size_t colon = text.rfind(": ", at);
        // Without a ": " before it, the message is taken to start at the beginning of the text.
        const std::size_t start = colon == std::string::npos ? 0 : colon + 2;
        const std::string_view words = system_words(code);
        text.replace(start, close + 1 - start, words);
        // The replacement changes the text's length, so the search resumes just after the new
        // words instead of at an old offset.
        at = start + words.size();
    }
    return text;
}

std::string sqlite_errors_in_words(std::string text) {
    for (std::size_t at = text.find(kDatabase); at != std::string::npos; at = text.find(kDatabase, at)) {
        at += kDatabase.size();
        // rest points into text and is no longer valid once text.replace has run, which is why the
        // loop breaks right after replacing.
        const std::string_view rest = std::string_view(text).substr(at);
        for (const auto& [message, words] : kSqliteWords) {
            if (!rest.starts_with(message)) continue;
            // A constraint's table and column say nothing to the user.
            std::size_t end = at + message.size();
            if (message.ends_with("constraint failed")) {
                // The cut stops at a semicolon or line break to keep what follows: "UNIQUE
                // constraint failed: t.c; x" becomes "dữ liệu bị trùng; x". For other messages
                // only the known words are replaced and their tail stays.
                const std::size_t stop = text.find_first_of(";\n", end);
                end = stop == std::string::npos ? text.size() : stop;
            }
            text.replace(at, end - at, words);
            at += words.size();
            break;
        }
    }
    return text;
}

}  // namespace

std::string user_words(std::string_view text) {
    return sqlite_errors_in_words(system_errors_in_words(std::string(text)));
}

std::string failure_for_page(std::string_view text) {
    std::string words = user_words(text);
    // A string_view need not end in a zero byte, so the length is given to the format. Texts that
    // didn't change are not logged here.
    if (words != text) std::fprintf(stderr, "kavrel: %.*s\n", static_cast<int>(text.size()), text.data());
    return words;
}

}  // namespace kavrel::commands
