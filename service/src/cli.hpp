#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace kavrel::service {

// The usage text, four lines without a final line feed.
std::string usage_text();

// What a build of the program fixes: where its state lives and the key updates must be signed with.
struct Build {
    std::filesystem::path state_root;
    std::string verify_key;
};
Build production_build();

// The command line (arguments after the program name) to an exit code: 0 success, 1 failure, 2 bad use.
int main_entry(const std::vector<std::string>& args, const Build& build = production_build());

}  // namespace kavrel::service
