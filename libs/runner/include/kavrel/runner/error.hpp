#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "kavrel/platform/sys_error.hpp"

namespace kavrel::runner {

// Why an operation of the runner failed. The texts are shown to users unchanged or wrapped.
struct RunnerError {
    // sing-box could not be started.
    struct Spawn {
        platform::SysError error;
        friend bool operator==(const Spawn&, const Spawn&) = default;
    };
    // sing-box ended inside the early-exit window; tail holds its last lines.
    struct EarlyExit {
        std::optional<std::int32_t> code;
        std::string tail;
        friend bool operator==(const EarlyExit&, const EarlyExit&) = default;
    };
    // `sing-box check` refused the document.
    struct Rejected {
        std::string output;
        friend bool operator==(const Rejected&, const Rejected&) = default;
    };
    // The configuration file could not be written (its text: json::write_error_text).
    struct WriteConfig {
        platform::SysError error;
        friend bool operator==(const WriteConfig&, const WriteConfig&) = default;
    };

    std::variant<Spawn, EarlyExit, Rejected, WriteConfig> kind;

    std::string text() const;
    friend bool operator==(const RunnerError&, const RunnerError&) = default;
};

inline constexpr std::string_view kSpawnText = "không chạy được sing-box: {}";
inline constexpr std::string_view kEarlyExitText = "sing-box dừng ngay khi khởi động (mã {}): {}";
inline constexpr std::string_view kUnknownCode = "không rõ";
inline constexpr std::string_view kRejectedText = "cấu hình sing-box bị từ chối: {}";

// The texts a RunnerError is formatted from, whose words before the cause are the product's own.
inline constexpr std::string_view kRunnerFormats[] = {kSpawnText, kEarlyExitText, kRejectedText};

}  // namespace kavrel::runner
