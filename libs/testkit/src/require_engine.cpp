#include <gtest/gtest.h>

#include <cstdlib>
#include <string_view>

#include "kavrel/testkit/testkit.hpp"

namespace kavrel::testkit {

std::optional<std::filesystem::path> require_engine() {
    auto engine = sing_box_path();
    if (engine) return engine;
    // A CI run must have the engine; a developer without it still gets the other tests.
    const char* ci = std::getenv("CI");
    // Fatal, so that a fixture's SetUp calling this keeps the test body from running.
    if (ci && std::string_view(ci) == "true")
        [] { FAIL() << "sing-box is missing (run scripts/setup)"; }();
    else
        [] { GTEST_SKIP() << "sing-box is missing (run scripts/setup)"; }();
    return std::nullopt;
}

}  // namespace kavrel::testkit
