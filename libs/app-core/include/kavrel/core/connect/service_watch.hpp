#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "kavrel/core/state.hpp"
#include "kavrel/ipc/protocol.hpp"
#include "kavrel/rt/cancellation.hpp"
#include "kavrel/rt/runtime.hpp"

// Keeping the connection record in step with the service in whole-machine mode. Every writer here checks
// the record's generation, so work of an ended connection changes nothing.
namespace kavrel::core {

class AppCore;

// Turns a service status into the record's state for this generation; publishes when the record changed.
void apply_service_status(AppCore& core, std::uint64_t generation, const ipc::ServiceStatus& status);
// State error with this text, for this generation; publishes when the record changed.
void set_conn_error(AppCore& core, std::uint64_t generation, std::string text);
// The message for a run the service gave up on.
std::string service_failure_text(const ipc::ServiceStatus& status);

// Asks the service for its status every core.config.watch_interval until the token is cancelled, starting
// one interval from now. Runs detached on a strand of its own over ex.
void spawn_service_watch(asio::any_io_executor ex, std::shared_ptr<AppCore> core, std::uint64_t generation,
                         rt::CancellationToken token);
rt::Task<void> service_watch_loop(std::shared_ptr<AppCore> core, std::uint64_t generation,
                                  rt::CancellationToken token);

inline constexpr std::string_view kLostService = "Mất liên lạc với dịch vụ nền: {}";
inline constexpr std::string_view kEngineRestarting = "Lõi sing-box dừng bất thường, đang chạy lại";
inline constexpr std::string_view kServiceLeftTun =
    "Dịch vụ nền đã tắt chế độ cả máy (có thể dịch vụ vừa khởi động lại)";
inline constexpr std::string_view kKillSwitchNotice =
    "Proxy lỗi, mạng đang bị chặn để không lộ IP. Bấm Ngắt kết nối để dùng mạng bình thường.";
inline constexpr std::string_view kEngineCannotRun = "Lõi sing-box không chạy được";

}  // namespace kavrel::core
