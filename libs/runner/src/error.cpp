/*
 * Turns a RunnerError into its user-facing text by visiting the variant with one overload per
 * alternative; a new alternative without a matching overload does not compile.
 */
#include "kavrel/runner/error.hpp"

#include <fmt/format.h>

#include "kavrel/json/write_file.hpp"

namespace kavrel::runner {

namespace {
struct TextOf {
    std::string operator()(const RunnerError::Spawn& e) const {
        return fmt::format(fmt::runtime(kSpawnText), e.error.text());
    }
    std::string operator()(const RunnerError::EarlyExit& e) const {
        // An exit code of 0 is still a code and prints as 0; kUnknownCode appears just for an
        // empty optional.
        std::string code = e.code ? fmt::format("{}", *e.code) : std::string(kUnknownCode);
        return fmt::format(fmt::runtime(kEarlyExitText), code, e.tail);
    }
    std::string operator()(const RunnerError::Rejected& e) const {
        return fmt::format(fmt::runtime(kRejectedText), e.output);
    }
    std::string operator()(const RunnerError::WriteConfig& e) const {
        return json::write_error_text(e.error);
    }
};
}  // namespace

std::string RunnerError::text() const {
    return std::visit(TextOf{}, kind);
}

}  // namespace kavrel::runner
