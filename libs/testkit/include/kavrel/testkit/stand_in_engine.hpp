#pragma once

#include <filesystem>
#include <string_view>

// An engine program for the app to start as it starts sing-box: it runs the runner's scripted stand-in
// (fake) on a script that prints `printed` on standard error and ends with code 1, whatever document it is
// given. Written into dir. Test code only.
namespace kavrel::testkit {

std::filesystem::path stand_in_engine(const std::filesystem::path& fake, const std::filesystem::path& dir,
                                      std::string_view printed);

}  // namespace kavrel::testkit
