#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kavrel/desktop_proxy/system_proxy_ops.hpp"
#include "kavrel/json/writer.hpp"
#include "kavrel/platform/owned_fd.hpp"

namespace kavrel::desktop_proxy {

// system-proxy.json: the setting we installed and the user's setting to put back.
struct Marker {
    SystemProxyConfig ours;
    SystemProxyConfig previous;
    // The port's record of the move in the desktop's terms (SystemProxyOps::move): the user's setting as
    // the three values cannot say it (a PAC switch), what the move writes and what is still ours from the
    // move before. An older kavrel kept only the user's setting here.
    std::optional<std::string> desktop = std::nullopt;
    // The kavrel that wrote it (ProxyWriter::id); none in a marker of an older kavrel.
    std::optional<std::string> writer = std::nullopt;
    // The marker this one replaced where another kavrel alive then wrote it, as its JSON text: a move cut
    // before the setting changed gives that kavrel its record back (settle_marker).
    std::optional<std::string> taken_over = std::nullopt;
    bool operator==(const Marker&) const = default;
};

// The marker in the file, or none when it is missing, unreadable or invalid. Never changes the file.
std::optional<Marker> read_marker(const std::filesystem::path& path);
std::optional<Marker> parse_marker(std::string_view text);
json::Doc to_doc(const Marker& marker);
// Writes the marker in one step; the error is "Không ghi được tệp: " and the write's error text.
std::expected<void, std::string> write_marker(const std::filesystem::path& path, const Marker& marker);
// Deletes the marker; a failure is ignored.
void remove_marker(const std::filesystem::path& path);

// The system proxy's lock between processes (kavrel and the watch its port keeps), beside AppCore's own: an
// flock on "system-proxy.lock" next to the marker, held by every install, restore and settling.
class ProxyFileLock {
  public:
    // Waits for the lock. Without a lock file (an unwritable folder) the steps run unlocked: held() tells.
    static ProxyFileLock take(const std::filesystem::path& marker);
    bool held() const { return fd_.valid(); }

  private:
    explicit ProxyFileLock(platform::OwnedFd fd) : fd_(std::move(fd)) {}
    platform::OwnedFd fd_;
};

// A kavrel's own lock, held from its first move of the desktop's setting until it ends: the marker names it,
// and only a marker whose writer holds it no more (gone: killed, crashed) is anyone else's to settle, as a
// journal is hot only while no writer holds it. Two kavrels of one user (a session bus each) share the data
// folder and the desktop's setting; the lock says which of them is alive, not merely that one is. An flock
// on "system-proxy.<id>.writer" next to the marker, removed when it ends.
class ProxyWriter {
  public:
    static ProxyWriter hold(const std::filesystem::path& marker);
    ProxyWriter(ProxyWriter&&) = default;
    ProxyWriter& operator=(ProxyWriter&&) = default;
    ~ProxyWriter();
    const std::string& id() const { return id_; }

  private:
    ProxyWriter(std::filesystem::path file, std::string id, platform::OwnedFd fd)
        : file_(std::move(file)), id_(std::move(id)), fd_(std::move(fd)) {}
    std::filesystem::path file_;
    std::string id_;
    platform::OwnedFd fd_;
};

// Whether the kavrel named `writer` still holds its ProxyWriter lock.
bool writer_alive(const std::filesystem::path& marker, std::string_view writer);
// The writers whose lock files beside the marker no kavrel holds any more (killed, crashed): each had a move
// of the setting under way or in place, as a kavrel lets its lock go once its setting is put back.
std::vector<std::string> gone_writers(const std::filesystem::path& marker);

// Whether `marker` is for `self` (the kavrel asking; none for the guardian) to settle: its own, one of an
// older kavrel that named no writer, or one whose writer is gone.
bool ours_to_settle(const std::filesystem::path& path, const Marker& marker,
                    const std::optional<std::string>& self);

// Puts the marker's previous setting back while the setting in place holds anything of ours
// (SystemProxyOps::holds: all of it, or what a write cut short or the user's own changes left of it), then
// removes the marker; where the port writes key by key only what is still ours goes back, and the user's
// changes stay. A setting that holds nothing of ours (the user's own, or one they changed in every part
// since) is left as it is, the port forgets what it wrote (forget_ours), and the marker goes. A failure keeps
// the marker. A marker whose ours has another server is neither used nor removed: ours (by server text) is
// switched off then. Nor is a marker of another kavrel that is alive (ours_to_settle). The caller holds
// ProxyFileLock.
std::expected<void, std::string> restore_marked(SystemProxyOps& ops, const std::filesystem::path& marker,
                                                const std::optional<std::string>& our_server,
                                                const std::optional<std::string>& self);
// The start's rule, shared by the next start and the watch: a marker present and ours to settle is restored
// with the server of its own "ours"; one of a live kavrel is left to it; a missing or invalid one is deleted
// once the port has put the user's setting back from its own record (SystemProxyOps::restore_recorded).
// Where nothing records the user's setting any more but a marker damaged or a gone writer's lock says a
// kavrel's setting was in place, a proxy at a loopback address nobody answers on is switched off and said in
// kavrel's log: the user's setting cannot be known, the dead address goes all the same. A
// marker that took over a kavrel's still alive, whose setting is still in place (its move was cut before the
// setting changed), is replaced by that kavrel's marker again, and the setting is left to it.
// The caller holds ProxyFileLock.
std::expected<void, std::string> settle_marker(SystemProxyOps& ops, const std::filesystem::path& marker,
                                               const std::optional<std::string>& self);

inline constexpr std::string_view kReadProxyFailed = "Không đọc được proxy hệ thống: {}";
inline constexpr std::string_view kSetProxyFailed = "Không đặt được proxy hệ thống: {}";
inline constexpr std::string_view kRestoreProxyFailed = "Không gỡ được proxy hệ thống: {}";
inline constexpr std::string_view kWriteMarkerFailed = "Không ghi được tệp: {}";
// The cause of kRestoreProxyFailed where ProxyFileLock could not be taken.
inline constexpr std::string_view kLockNotTaken = "không khoá được system-proxy.lock";
// kavrel's log. {}: the proxy address switched off.
inline constexpr std::string_view kDeadAddressOffLine =
    "bản ghi cài đặt proxy của người dùng đã hỏng hoặc mất: đã tắt proxy {} mà một kavrel đã dừng để lại\n";

}  // namespace kavrel::desktop_proxy
