#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "installation.hpp"
#include "kavrel/json/writer.hpp"
#include "kavrel/runner/error.hpp"

namespace kavrel::service {

// How a child ended: its exit code, or no code when it was killed by a signal or waiting failed.
struct ExitStatus {
    std::optional<std::int32_t> code;
    bool operator==(const ExitStatus&) const = default;
};

// A running sing-box child as the controller uses it.
class SingBoxProcess {
  public:
    virtual ~SingBoxProcess() = default;
    // The last n output lines joined with " | ".
    virtual std::string tail(std::size_t n) const = 0;
    // The exit once the child has ended; never blocks.
    virtual std::optional<ExitStatus> try_wait() = 0;
    // wake is called (from any thread, at most once) after the child has ended and try_wait reports it.
    virtual void on_exit(std::function<void()> wake) = 0;
    // Kills the child and waits for its end; errors are ignored.
    virtual void stop() = 0;
};

inline constexpr std::string_view kWriteFailed = "Không ghi được tệp cấu hình: {}";
inline constexpr std::string_view kNoFreePort = "Không tìm được cổng trống: {}";
inline constexpr std::string_view kCheckFailed = "Kiểm tra cấu hình thất bại: {}";

// The texts the backend's failures are formatted from, the runner's among them: the controller masks only the
// causes that follow their words.
inline constexpr std::string_view kBackendFormats[] = {
    kWriteFailed,           kNoFreePort,          kCheckFailed, kStartRefused, runner::kSpawnText,
    runner::kEarlyExitText, runner::kRejectedText};

// Everything the controller does to the machine. Failures are ready-made texts that the controller redacts.
// The controller's actor owns the backend and makes one call at a time on the runtime's blocking pool, since
// calls may block (the check, the early-exit window, the wait for the TUN interface).
class Backend {
  public:
    virtual ~Backend() = default;
    virtual std::expected<void, std::string> write_config(const json::Doc& doc) = 0;
    // Deletes the configuration file; a missing file is fine, other failures are logged.
    virtual void remove_config() = 0;
    virtual std::string random_secret() = 0;
    virtual std::expected<std::uint16_t, std::string> free_port() = 0;
    // The check and the child mask the engine's output with the proxy's secrets before they cut it: masked
    // after the cut, a secret across it would stay half in clear.
    virtual std::expected<void, std::string> check(const std::vector<std::string>& secrets) = 0;
    virtual std::expected<std::unique_ptr<SingBoxProcess>, std::string> spawn(
        const std::vector<std::string>& secrets) = 0;
    // Turns the kill switch on (replacing one in force only once the new one stands).
    virtual std::expected<void, std::string> firewall_enable(bool bypass_lan) = 0;
    virtual void firewall_disable() = 0;
    // Waits for the TUN interface and lets traffic through it.
    virtual std::expected<void, std::string> firewall_allow_tun() = 0;
    virtual std::uint64_t now_unix() = 0;
};

}  // namespace kavrel::service
