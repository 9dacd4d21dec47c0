#pragma once

#include <string>
#include <vector>

namespace kavrel::service {

// The usage text, four lines without a final line feed.
std::string usage_text();

// The command line (arguments after the program name) to an exit code: 0 success, 1 failure, 2 bad use.
int main_entry(const std::vector<std::string>& args);

}  // namespace kavrel::service
