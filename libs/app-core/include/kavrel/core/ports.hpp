#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "kavrel/check/report.hpp"
#include "kavrel/desktop_proxy/system_proxy_ops.hpp"
#include "kavrel/ipc/protocol.hpp"
#include "kavrel/model/proxy.hpp"
#include "kavrel/rt/asio.hpp"
#include "kavrel/runner/error.hpp"
#include "kavrel/runner/sing_box.hpp"

namespace kavrel::rt {
class Runtime;
}

// The platform ports the shell hands to AppCore. Records owned by later subsystems (the status snapshot,
// check progress, probe and lookup results, update info) are only named here.
namespace kavrel::core {

// The system-proxy port is the desktop-proxy library's.
using desktop_proxy::SettingWatch;
using desktop_proxy::SystemProxyConfig;
using desktop_proxy::SystemProxyOps;

struct Status;
struct CheckProgress;
struct CheckDone;
struct DeleteProgress;
struct BackupProgress;
struct UpdateInfo;
struct CurrentIp;

struct ServiceState {
    bool installed = false;
    bool running = false;
    bool operator==(const ServiceState&) const = default;
};

class ServiceControl {
  public:
    virtual ~ServiceControl() = default;
    // Never fails: a service that cannot be asked reads as not installed and not running.
    virtual ServiceState state() = 0;
    virtual asio::awaitable<std::expected<ipc::Response, std::string>> request(ipc::Request request) = 0;
};

class EventSink {
  public:
    virtual ~EventSink() = default;
    virtual void check_progress(const CheckProgress& progress) = 0;
    virtual void check_done(const CheckDone& done) = 0;
    virtual void delete_progress(const DeleteProgress& progress) = 0;
    virtual void backup_progress(const BackupProgress& progress) = 0;
    virtual void status(const Status& status) = 0;
    virtual void update_available(const UpdateInfo& info) = 0;
};

// Starts the local sing-box for a written configuration (kavrel/core/connect/local_engine.hpp); the error
// is the text shown to the user. The engine's output is masked with the secrets of the proxies it runs.
class EngineOps {
  public:
    virtual ~EngineOps() = default;
    virtual asio::awaitable<std::expected<runner::SingBox, std::string>> start(std::filesystem::path config,
                                                                               std::filesystem::path work_dir,
                                                                               runner::Secrets secrets) = 0;
};

// The checker's probe result (kavrel::check).
using ProbeReport = check::ProbeReport;

class NetOps {
  public:
    virtual ~NetOps() = default;
    virtual asio::awaitable<ProbeReport> check_direct(model::Proxy proxy) = 0;
    virtual asio::awaitable<ProbeReport> check_via_socks(asio::ip::tcp::endpoint local) = 0;
    virtual asio::awaitable<CurrentIp> lookup_exit_ip(std::optional<asio::ip::tcp::endpoint> local) = 0;
    virtual asio::awaitable<std::optional<std::string>> public_ip() = 0;
};

class ClipboardOps {
  public:
    virtual ~ClipboardOps() = default;
    virtual std::expected<void, std::string> write_text(const std::string& text) = 0;
};

class AppListOps {
  public:
    virtual ~AppListOps() = default;
    // Executable names of the running processes, at most 4096.
    virtual std::expected<std::vector<std::string>, std::string> running_apps() = 0;
};

// The desktop side of a settings change, which the shell owns: tray texts and tooltip in the saved language,
// the global hot keys and start at log-on. Gives the start-at-log-on failure text, if any.
class DesktopOps {
  public:
    virtual ~DesktopOps() = default;
    virtual std::expected<void, std::string> apply_desktop_settings(bool autostart, bool hotkeys) = 0;
};

// A native file dialog: title, one filter (its name and extensions, without dots) and a proposed file name.
struct FileDialog {
    std::string title;
    std::string filter_name;
    std::vector<std::string> extensions;
    std::optional<std::string> default_name;
    bool operator==(const FileDialog&) const = default;
};

namespace dialog {
struct Cancelled {};
struct Chosen {
    std::filesystem::path path;
};
struct NotLocal {};  // the user chose something that is not a local file
}  // namespace dialog
using DialogAnswer = std::variant<dialog::Cancelled, dialog::Chosen, dialog::NotLocal>;

// The desktop's file dialogs, parented to the main window. Called from the blocking pool; the call returns
// when the user has answered.
class DialogOps {
  public:
    virtual ~DialogOps() = default;
    virtual DialogAnswer save_file(const FileDialog& dialog) = 0;
    virtual DialogAnswer open_file(const FileDialog& dialog) = 0;
};

// The seven ports, in their slot order, then the shell's desktop and dialog ports.
struct CorePlatform {
    std::shared_ptr<ServiceControl> service;
    std::shared_ptr<SystemProxyOps> system_proxy;
    std::shared_ptr<EventSink> events;
    std::shared_ptr<EngineOps> engine;
    std::shared_ptr<NetOps> net;
    std::shared_ptr<ClipboardOps> clipboard;
    std::shared_ptr<AppListOps> apps;
    std::shared_ptr<DesktopOps> desktop;
    std::shared_ptr<DialogOps> dialogs;
    // Where background tasks such as the rotation timer run; none: they are not started.
    rt::Runtime* runtime = nullptr;
};

}  // namespace kavrel::core
