#pragma once

#include <optional>
#include <string>

namespace kavrel::platform {

// An error from the operating system (with its errno) or one the caller makes itself (no code).
struct SysError {
    std::string message;
    std::optional<int> os_code;

    // The errno's text followed by " (os error N)".
    static SysError from_errno(int err);
    // "message" alone, or "message (os error N)" when it came from the system.
    std::string text() const;
    friend bool operator==(const SysError&, const SysError&) = default;
};

}  // namespace kavrel::platform
