#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "kavrel/core/connect/status.hpp"
#include "kavrel/rt/runtime.hpp"

// Connecting, ending a connection and disconnecting. Connect, disconnect and the start-up adoption each hold
// the connection operation lock from start to end.
namespace kavrel::core {

class AppCore;

using StatusResult = std::expected<Status, std::string>;

// Connects the proxy with this store id in the mode of the settings; the status after the attempt or the
// failure text (also recorded as the connection's error).
rt::Task<StatusResult> connect(std::shared_ptr<AppCore> core, std::int64_t id);
// The same for an automatic rotation turn: gives up when the rotation turn number has moved on.
rt::Task<StatusResult> connect_for_turn(std::shared_ptr<AppCore> core, std::optional<std::uint64_t> turn,
                                        std::int64_t id);
// Ends whatever runs; next is the mode about to be connected (none for a disconnect). The caller holds the
// connection operation lock. A system-proxy connection followed by another leaves its system proxy in place
// for the next one to take over (release_system_proxy when that does not come up).
rt::Task<std::expected<void, std::string>> stop_current(std::shared_ptr<AppCore> core,
                                                        std::optional<ConnMode> next);
// Asks the service to leave whole-machine mode.
rt::Task<std::expected<void, std::string>> stop_service_mode(std::shared_ptr<AppCore> core);
// Ends the connection and clears the record; the status after it or the failure text.
rt::Task<StatusResult> disconnect(std::shared_ptr<AppCore> core);
// Called when the mode setting changes. A failed connection of the other mode, of which nothing still runs
// (no engine, no kill switch), was the user's earlier attempt and not the state of the mode now chosen: it
// becomes no connection, so the next step offered is Connect. A running connection keeps its options until it
// ends.
void forget_failure_of_other_mode(AppCore& core, ConnMode chosen);
// Cancels a running check, then disconnects; reports nothing.
rt::Task<void> shutdown(std::shared_ptr<AppCore> core);

// Two different free TCP ports on 127.0.0.1: the mixed inbound's and the Clash API's.
std::expected<std::pair<std::uint16_t, std::uint16_t>, std::string> pick_local_ports();
// What the system proxy lets go direct in system-proxy mode.
std::string_view system_proxy_bypass_list();
// Makes the id the last proxy in the settings (saved when it changed; a failed save is ignored).
void remember_last_proxy(AppCore& core, std::int64_t id);
std::string service_start_error_text(const std::optional<std::string>& last_error);

inline constexpr std::string_view kTurnOverridden = "Lượt tự xoay đã bị thay bằng thao tác khác";
inline constexpr std::string_view kProxyNotFound = "Không tìm thấy proxy #{}";
// {}: the store's text for a secret that does not open.
inline constexpr std::string_view kSecretUnopened =
    "{} (khoá niêm phong đã mất hoặc đã đổi: hãy nhập lại mật khẩu của proxy)";
// kavrel's log. {}: the proxy's id, why the start could not connect it.
inline constexpr std::string_view kStartConnectFailedLine =
    "không tự kết nối được proxy #{} lúc khởi động: {}\n";
inline constexpr std::string_view kServiceNotInstalled =
    "Chưa cài dịch vụ nền (cần cho chế độ cả máy). Hãy cài lại app, hoặc chọn chế độ \"Proxy hệ thống\" "
    "trong "
    "Cài đặt.";
inline constexpr std::string_view kServiceNotRunning =
    "Dịch vụ nền đang dừng. Hãy khởi động lại máy hoặc cài lại app, hoặc chọn chế độ \"Proxy hệ thống\" "
    "trong "
    "Cài đặt.";
inline constexpr std::string_view kServiceNoTun = "Dịch vụ nền không bật được chế độ cả máy";
inline constexpr std::string_view kServiceBadReply = "Dịch vụ nền trả lời không hợp lệ";
inline constexpr std::string_view kServiceStillTun = "Dịch vụ nền chưa tắt được chế độ cả máy";
inline constexpr std::string_view kRunDirFailed = "Không tạo được thư mục chạy: {}";
// pick_local_ports: alone, or followed by ": " and the system error text.
inline constexpr std::string_view kConnectNoFreePort = "Không lấy được cổng trống";
inline constexpr std::string_view kWriteConfigFailed = "Không ghi được cấu hình: {}";
inline constexpr std::string_view kEngineFailed = "Không chạy được lõi sing-box: {}";
inline constexpr std::string_view kEngineEnded = "Lõi sing-box đã dừng bất thường (mã {}). ";
inline constexpr std::string_view kProxyRemoved =
    "Đã gỡ proxy hệ thống: các app đang đi thẳng bằng IP thật. Hãy kết nối lại.";
// Shown with a system-proxy connection whose desktop proxy the user switched off or pointed elsewhere.
inline constexpr std::string_view kSystemProxyNotInUse =
    "Proxy hệ thống đã được tắt hoặc đổi trong lúc kết nối; app không tự bật lại, nên các app chưa đi qua "
    "kết "
    "nối này.";

}  // namespace kavrel::core
