#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "kavrel/desktop_proxy/marker.hpp"
#include "kavrel/desktop_proxy/system_proxy_ops.hpp"
#include "kavrel/platform/owned_fd.hpp"
#include "kavrel/sync/guarded.hpp"

namespace kavrel::desktop_proxy {

class GnomeSettings;
struct GnomeSnapshot;
struct KdeSnapshot;

// The steps of a move of the desktop's setting (a connect, a reconnect, a rotation), in their order: where a
// test cuts one short, by a throw from the seam or a SIGKILL of the process waiting in it.
enum class MoveStep {
    Watched,         // the watch is in place (its guardian, where there is one), the record not yet written
    Marked,          // the record of the move (the marker) is written; the setting still holds what it held
    ValuesWritten,   // without a desktop, the values file is written
    DesktopWritten,  // the desktop holds the new values
};

// The session's desktop, as the system proxy needs to know it.
struct DesktopSession {
    std::string current_desktop;       // XDG_CURRENT_DESKTOP: names separated by ":"
    std::filesystem::path kioslaverc;  // KDE's KIO settings: $XDG_CONFIG_HOME/kioslaverc
    // The folders of the system's settings under the user's (XDG_CONFIG_DIRS, most important first), whose
    // kioslaverc can lock the user's entries.
    std::vector<std::filesystem::path> config_dirs;
    // This process's session.
    static DesktopSession from_environment();
    bool operator==(const DesktopSession&) const = default;
};

// True when XDG_CURRENT_DESKTOP names KDE (Plasma sets "KDE").
bool names_kde(std::string_view current_desktop);

// The system proxy on Linux. The three values keep their Windows meaning (ProxyEnable, ProxyServer,
// ProxyOverride) and are applied to the desktop's own proxy setting, which then holds the user's setting:
// get() reads it there and set() writes it. A move (move()) records in the marker, the one file written
// before the desktop changes, the desktop's entries as the user had them, as it writes them and as still ours
// from the move before, so that putting the user's setting back restores them exactly (a PAC setting
// included). The desktop is KDE Plasma's kioslaverc where XDG_CURRENT_DESKTOP names KDE, else GNOME's
// org.gnome.system.proxy where that schema is installed, else none: the values in a private JSON file, the
// values file, the only place they are kept then.
//
// With a guardian program (kavrel-proxy-guard, see guard.hpp), watch() starts it for the marker, in a scope
// of its own where the user's service manager (systemd --user) runs; while it runs, later watches of the same
// marker (a reconnect, a rotation) keep it, so that it follows the marker across moves. A guardian that dies
// on its own while watching (killed alone) is replaced at once, on its pipe's hang-up. unwatch() tells it to
// end; the pipe that wakes it ends without a word when the port goes (kavrel killed).
class LinuxSystemProxy final : public SystemProxyOps {
  public:
    explicit LinuxSystemProxy(std::filesystem::path values_file, bool apply_to_desktop = true,
                              DesktopSession session = DesktopSession::from_environment(),
                              std::filesystem::path guard_program = {})
        : values_file_(std::move(values_file)),
          apply_to_desktop_(apply_to_desktop),
          session_(std::move(session)),
          guard_program_(std::move(guard_program)) {}
    ~LinuxSystemProxy() override;
    LinuxSystemProxy(const LinuxSystemProxy&) = delete;
    LinuxSystemProxy& operator=(const LinuxSystemProxy&) = delete;

    std::expected<SystemProxyConfig, std::string> get() override;
    std::expected<void, std::string> set(const SystemProxyConfig& config) override;
    // On GNOME and KDE, whose keys are written one by one, key by key: any key still as we wrote it, where
    // the user's differs (keys_of_ours in gnome_settings.hpp, entries_of_ours in kde_settings.hpp). Putting
    // the user's setting back (restore()) puts back only those; a key the user changed while connected keeps
    // their change.
    std::expected<bool, std::string> holds(const Marker& marker) override;
    // On GNOME and KDE, key by key: every key still as we wrote it goes back to the user's (to none where
    // they had none); a key they changed while connected keeps their change.
    std::expected<void, std::string> restore(const Marker& marker) override;
    // On GNOME and KDE, key by key as well: the keys in place, those still as we wrote them (the marker's
    // record of what it wrote, else ours in the marker) as the user had them before.
    std::expected<SystemProxyConfig, std::string> users_setting(const Marker* earlier) override;
    // The marker holds the desktop's record of the move: GNOME's keys as a JSON text, KDE's entries sealed
    // (an address may carry a password) in hexadecimal. Without a desktop, the values file follows it.
    std::expected<void, MoveFailure> move(const std::filesystem::path& record, const Marker& marker) override;
    // An older kavrel's records beside the values file go.
    void forget_ours() override;
    // The temporary files of the atomic writes of the values file, the records beside it and kioslaverc. A
    // sealed record that its key no longer opens (the key lost) is said in kavrel's log, the marker's
    // included; the next seal makes a new key.
    void remove_leftovers(const std::filesystem::path& marker) override;
    // From an older kavrel's GNOME or KDE record beside the values file while it is live.
    std::expected<bool, std::string> restore_recorded() override;
    // GNOME's mode or KDE's ProxyType alone, to none.
    std::expected<void, std::string> switch_off() override;
    void watch(const std::filesystem::path& marker) override;
    void unwatch() override;
    // Runs in each write of the desktop's setting once it has been read and the records beside the values
    // file are written, just before the setting is read again (GNOME) or written under KDE's lock: where a
    // test puts a user's change in that moment.
    void set_before_desktop_write(std::function<void()> seam) { before_desktop_write_ = std::move(seam); }
    // Runs at each step of a move (watch() and set()): where a test cuts the move short.
    void set_move_seam(std::function<void(MoveStep)> seam) { move_seam_ = std::move(seam); }
    // GSettings' change signals of the proxy schema and its children on GNOME; kioslaverc's folder on KDE
    // (KConfig replaces the file). None without a desktop.
    std::unique_ptr<SettingWatch> follow_changes(std::function<void()> changed) override;

  private:
    enum class Desktop { None, Gnome, Kde };
    Desktop desktop() const;
    // A move's record: the marker to write, the desktop's record added, before the desktop changes.
    struct Recording {
        std::filesystem::path file;
        Marker marker;
        bool written = false;
        bool failed = false;  // the record could not be written
    };
    // Without a recording, a plain write of the desktop.
    std::expected<void, std::string> set_gnome(const GnomeSettings& gnome, const SystemProxyConfig& config,
                                               Recording* recording);
    std::expected<void, std::string> set_kde(const SystemProxyConfig& config, Recording* recording);
    std::expected<void, std::string> move_kde(const SystemProxyConfig& config, Recording* recording);
    // Writes the move's record, the desktop's own (`desktop`) added to its marker.
    std::expected<void, std::string> record_move(Recording& recording, std::string desktop);
    // An older kavrel's records and values file, once the desktop or the marker holds all they told.
    void remove_old_records() const;
    // The user's keys back over ours as `record` tells them apart.
    std::expected<void, std::string> restore_gnome(const GnomeSettings& gnome, const GnomeSnapshot& record);
    std::expected<void, std::string> restore_kde(const KdeSnapshot& record);
    // The three values in their own file: only without a desktop.
    std::expected<void, std::string> write_values(const SystemProxyConfig& config);

    std::filesystem::path values_file_;
    bool apply_to_desktop_;
    DesktopSession session_;
    std::filesystem::path guard_program_;  // none: no watch
    // The running guardian, shared by a move's thread and the keeper's.
    struct Watch {
        platform::OwnedFd end;         // our end of the running guardian's pipe
        std::filesystem::path marker;  // the marker it follows; none: no watch
        std::uint64_t generation = 0;  // counts the changes, so that a start made meanwhile is not kept
    };
    sync::Guarded<Watch> watch_;
    platform::OwnedFd keeper_wake_;  // an eventfd: the watch changed, or the port ends
    // A new guardian of the marker: our end of its pipe, none where it could not start (said in the log).
    std::optional<platform::OwnedFd> start_guard(const std::filesystem::path& marker) const;
    void wake_keeper() const;
    // Waits on the running guardian's pipe and starts a new one when it hangs up while watching.
    void keep_guard(const std::stop_token& stop);
    std::function<void()> before_desktop_write_;
    std::function<void(MoveStep)> move_seam_;
    void step(MoveStep done) const {
        if (move_seam_) move_seam_(done);
    }
    std::jthread keeper_;  // last: stopped and joined before the members it reads go
};

// One proxy address of a desktop's setting; an empty host is none.
struct ProxyEndpoint {
    std::string host;
    int port = 0;
    bool operator==(const ProxyEndpoint&) const = default;
};

// What a Windows proxy server text means for GNOME: "host:port" serves HTTP and HTTPS; the per-scheme form
// "http=h:p;https=h:p;socks=h:p" sets each named one.
struct GnomeProxy {
    using Endpoint = ProxyEndpoint;
    std::string mode = "none";  // "none", "manual" or "auto"
    Endpoint http;
    Endpoint https;
    Endpoint socks;
    std::vector<std::string> ignore_hosts;
    bool operator==(const GnomeProxy&) const = default;
};
// The bypass list in the forms GNOME's readers take for the same hosts ("10.*" as "10.0.0.0/8").
GnomeProxy to_gnome(const SystemProxyConfig& config);
// The other way: "manual" is on; one "host:port" when HTTP and HTTPS agree and SOCKS is unset, else the
// per-scheme form; the ignored hosts joined with ";" as they stand.
SystemProxyConfig from_gnome(const GnomeProxy& gnome);

// The entries of kioslaverc's [Proxy Settings] group that the system proxy drives, each as the file holds it
// after the "=" (escaped as KDE writes values); an absent key is none.
struct KdeProxy {
    std::optional<std::string> proxy_type;  // ProxyType: 0 none, 1 manual, 2 PAC, 3 WPAD, 4 environment
    std::optional<std::string> http;        // httpProxy: "http://host port", as Plasma writes it
    std::optional<std::string> https;       // httpsProxy: "http://host port"
    std::optional<std::string> socks;       // socksProxy: "socks://host port"
    std::optional<std::string> no_proxy;    // NoProxyFor: hosts separated by ","
    std::optional<std::string> reversed;    // ReversedException: NoProxyFor names the only hosts proxied
    bool operator==(const KdeProxy&) const = default;
};
// The values as Plasma's own settings write them: manual (1) when enabled with an address, else none (0);
// the bypass list in the forms KDE's readers take for the same hosts, as GNOME's; ReversedException off.
KdeProxy to_kde(const SystemProxyConfig& config);
// The other way: on only for manual; the addresses as from_gnome gives them, user names and passwords left
// out; no bypass list where the hosts are the only ones proxied.
SystemProxyConfig from_kde(const KdeProxy& kde);

// Next to the values file, kept by an older kavrel at each move and read once where found: the GNOME keys
// before we changed them and as we last wrote them.
inline constexpr std::string_view kGnomeSnapshotFile = "gnome-proxy.json";
// The same for KDE's entries, sealed: an address there may carry a password.
inline constexpr std::string_view kKdeSnapshotFile = "kde-proxy.sealed";

// kavrel's log (standard error). {}: why the guardian could not start, the system's error text.
inline constexpr std::string_view kGuardNotStartedLine = "không chạy được kavrel-proxy-guard: {}\n";
// {}: the sealed record that its key does not open.
inline constexpr std::string_view kRecordKeyLostLine =
    "không mở được {}: khoá niêm phong đã mất hoặc đã đổi, cài đặt proxy KDE ghi trong đó không dùng được; "
    "lần ghi sau tạo khoá mới\n";
// {}: the user's service manager's answer, or why it could not be asked.
inline constexpr std::string_view kGuardNoScopeLine =
    "kavrel-proxy-guard không có scope riêng của systemd --user: {}\n";

// {}: the system's error number.
inline constexpr std::string_view kReadValuesFailed = "Không đọc được cài đặt proxy (mã lỗi {})";
// The file was read, but what it holds is not the three values.
inline constexpr std::string_view kValuesInvalid = "Không đọc được cài đặt proxy: tệp không hợp lệ";
inline constexpr std::string_view kWriteValuesFailed = "Không ghi được cài đặt proxy: {}";
inline constexpr std::string_view kGnomeFailed = "Không ghi được cài đặt proxy của GNOME ({})";
inline constexpr std::string_view kKdeFailed = "Không ghi được cài đặt proxy của KDE: {}";
// {}: the kioslaverc that locks the entries (a user's or an administrator's "[$i]").
inline constexpr std::string_view kKdeLocked = "Cài đặt proxy của KDE bị khoá trong {}";
// {}: the user's kioslaverc, where another entry would be read instead of ours.
inline constexpr std::string_view kKdeNotRead = "KDE không đọc proxy của app từ {}";

}  // namespace kavrel::desktop_proxy
