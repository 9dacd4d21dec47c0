#include "kavrel/runner/error.hpp"

#include <fmt/format.h>

#include <cstring>

namespace kavrel::runner {

SysError SysError::from_errno(int err) {
    return SysError{std::strerror(err), err};
}

std::string SysError::text() const {
    if (!os_code) return message;
    return fmt::format("{} (os error {})", message, *os_code);
}

namespace {
struct TextOf {
    std::string operator()(const RunnerError::Spawn& e) const {
        return fmt::format(fmt::runtime(kSpawnText), e.error.text());
    }
    std::string operator()(const RunnerError::EarlyExit& e) const {
        std::string code = e.code ? fmt::format("{}", *e.code) : std::string(kUnknownCode);
        return fmt::format(fmt::runtime(kEarlyExitText), code, e.tail);
    }
    std::string operator()(const RunnerError::Rejected& e) const {
        return fmt::format(fmt::runtime(kRejectedText), e.output);
    }
    std::string operator()(const RunnerError::WriteConfig& e) const {
        return fmt::format(fmt::runtime(kWriteConfigText), e.error.text());
    }
};
}  // namespace

std::string RunnerError::text() const {
    return std::visit(TextOf{}, kind);
}

}  // namespace kavrel::runner
