#pragma once

#include <cstdlib>

// GSettings writes only to memory in these tests, never to a user's real settings. A run on a private session
// bus of its own, with a dconf of its own (KAVREL_TEST_ON_DCONF names its folder), uses that dconf.
namespace kavrel::testkit {

inline constexpr const char* kOnDconf = "KAVREL_TEST_ON_DCONF";
inline const bool kSettingsBackend = [] {
    return ::setenv("GSETTINGS_BACKEND", std::getenv(kOnDconf) != nullptr ? "dconf" : "memory", 1) == 0;
}();

}  // namespace kavrel::testkit
