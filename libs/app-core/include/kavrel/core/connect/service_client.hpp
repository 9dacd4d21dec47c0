#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "kavrel/core/ports.hpp"
#include "kavrel/ipc/socket.hpp"
#include "kavrel/ipc/systemd.hpp"

// The GUI program's side of the service socket.
namespace kavrel::core {

// Where the service is and how it is known.
struct ServiceEndpoint {
    std::filesystem::path socket{ipc::kSocketPath};
    std::string unit{ipc::kServiceUnit};
    std::filesystem::path unit_file = "/etc/systemd/system/kavrel-service.service";
};

// The service as the service manager sees it; pid only while it runs.
struct ServiceQuery {
    bool installed = false;
    bool running = false;
    std::optional<pid_t> pid;
    bool operator==(const ServiceQuery&) const = default;
};

// The rule: a service that holds the socket is installed and running, whatever the units say (one started by
// hand, as scripts/run does). It holds the socket when the pid file beside it is root-owned, not writable by
// others and names a live process, and that process, as root, answers hello on the socket within
// kProbeLimit; a full listen queue counts as held only where the socket is root's too, the request that gets
// through checks the rest. On a machine without systemd the pid file naming a live root process is enough,
// whatever the socket does: the request then meets the fault and names it. Only when none of these holds does
// the unit decide: on a machine booted with systemd, systemd answers (installed: the unit exists; running: it
// is active; pid: its main process); elsewhere installed means the unit file exists, and the service is not
// running.
ServiceQuery query_service(const ServiceEndpoint& endpoint);

// The ServiceControl port over the socket: every request is one connection that checks the server's peer
// credentials (root and the service's pid: the pid file's, else the running unit's main process) before a
// byte is sent, exchanges hello, sends the request and reads one reply line.
class LinuxServiceControl final : public ServiceControl {
  public:
    explicit LinuxServiceControl(ServiceEndpoint endpoint = {}) : endpoint_(std::move(endpoint)) {}
    ServiceState state() override;
    asio::awaitable<std::expected<ipc::Response, std::string>> request(ipc::Request request) override;

  private:
    ServiceEndpoint endpoint_;
};

// How long a request of each kind may take for its exchange.
std::chrono::seconds request_timeout(const ipc::Request& request);

inline constexpr std::chrono::seconds kConnectWindow{3};
inline constexpr std::chrono::milliseconds kBusyPause{50};
// How long the status query waits for a service's hello: it blocks its caller.
inline constexpr std::chrono::seconds kProbeLimit{2};

inline constexpr std::string_view kServiceNotRunningPipe = "Dịch vụ nền không chạy";
inline constexpr std::string_view kServiceBusy = "Dịch vụ nền đang bận, hãy thử lại";
inline constexpr std::string_view kServiceNotReady = "Dịch vụ nền chưa sẵn sàng (chưa mở kênh kết nối)";
inline constexpr std::string_view kServiceDenied = "Không có quyền kết nối tới dịch vụ nền";
inline constexpr std::string_view kServiceConnectFailed = "Không kết nối được tới dịch vụ nền: {}";
inline constexpr std::string_view kServiceNotOurs =
    "Dịch vụ nền không hợp lệ (kênh kết nối không thuộc dịch vụ KavrelService). Hãy cài lại app.";
inline constexpr std::string_view kServiceOtherVersion =
    "Dịch vụ nền khác phiên bản với app, hãy cài lại app";
inline constexpr std::string_view kRequestTooLarge = "Lệnh gửi dịch vụ nền quá lớn";
inline constexpr std::string_view kServiceChannel = "Lỗi kênh dịch vụ nền: {}";
inline constexpr std::string_view kServiceTimedOut = "Dịch vụ nền không trả lời (hết thời gian chờ)";
inline constexpr std::string_view kServiceClosed = "Dịch vụ nền đóng kết nối";
inline constexpr std::string_view kReplyCut = "Trả lời của dịch vụ nền quá lớn hoặc bị cắt";
inline constexpr std::string_view kReplyInvalid = "Dịch vụ nền trả lời không hợp lệ";

}  // namespace kavrel::core
