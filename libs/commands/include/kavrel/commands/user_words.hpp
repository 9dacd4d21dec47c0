#pragma once

#include <string>
#include <string_view>

// A failure's text as the user reads it: SQLite's English messages after "lỗi cơ sở dữ liệu: " and the
// system's "<message> (os error N)" named in Vietnamese words. The text as made stays for the log.
namespace kavrel::commands {

std::string user_words(std::string_view text);

// user_words for a failure handed to the page; the text as made goes to the log (standard error) when the
// words differ from it.
std::string failure_for_page(std::string_view text);

}  // namespace kavrel::commands
