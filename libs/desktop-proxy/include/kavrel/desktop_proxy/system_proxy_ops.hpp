#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

// The system-proxy port of the core's platform ports (kavrel/core/ports.hpp), on its own so that the
// desktop-proxy library and its guardian program need nothing else of the core.
namespace kavrel::desktop_proxy {

// The user's system proxy setting, with the meaning of the three Windows values.
struct SystemProxyConfig {
    bool enabled = false;
    std::optional<std::string> server;
    std::optional<std::string> bypass;  // addresses that go direct, separated by ";"
    bool operator==(const SystemProxyConfig&) const = default;
};

struct Marker;

// Why a move failed: its record could not be written (nothing changed), or the setting could not be changed
// (refused before the record, or after it, when the setting may be half changed).
struct MoveFailure {
    enum class Step { Record, Setting };
    Step step = Step::Setting;
    bool recorded = false;
    std::string cause;
};

// A watch on the desktop's proxy setting; it ends when released.
class SettingWatch {
  public:
    virtual ~SettingWatch() = default;
};

class SystemProxyOps {
  public:
    virtual ~SystemProxyOps() = default;
    virtual std::expected<SystemProxyConfig, std::string> get() = 0;
    // Writes the three values (an absent text removes its value) and tells running programs.
    virtual std::expected<void, std::string> set(const SystemProxyConfig& config) = 0;
    // Puts the user's setting recorded in `marker` back over ours. By default, set() with it; a port that
    // writes key by key puts back only what is still ours.
    virtual std::expected<void, std::string> restore(const Marker& marker);
    // Whether the setting in place still holds anything of the marker's `ours`, a setting this program wrote
    // over the user's `previous`: all of it, or what a write cut short left of it. Where the setting is
    // written in one step, as Windows keeps the server in one value, ours is in place when it is enabled at
    // our server.
    virtual std::expected<bool, std::string> holds(const Marker& marker);
    // The user's own setting, to record before ours goes in: the setting in place, except what still holds
    // a setting of ours that was never removed (`earlier`, the marker of a connection that ended without
    // putting the user's setting back: a crash, power loss, a write cut short), which is the user's as
    // recorded back then. By default, the whole setting is ours when holds() says so.
    virtual std::expected<SystemProxyConfig, std::string> users_setting(const Marker* earlier);
    // A move of the setting: records `marker` (ours and the user's setting) in the file `record`, written
    // whole before anything of the setting changes, then puts ours in place. A port whose desktop needs more
    // than the three values to put the user's setting back adds it to that one file (Marker::desktop), so
    // that whatever instant a move is cut at, one file tells all of it. By default, write_marker, then set().
    virtual std::expected<void, MoveFailure> move(const std::filesystem::path& record, const Marker& marker);
    // The marker goes with nothing of ours left in the setting (the user changed every part of it): what the
    // port keeps of ours besides (an older kavrel's records beside the marker) goes with it, so that it is
    // never taken for a leftover later. None by default.
    virtual void forget_ours() {}
    // Removes what a process killed while writing the setting left behind (its temporary files), and says in
    // kavrel's log where a record of the port's (the marker's included) can no longer be read. None by
    // default.
    virtual void remove_leftovers(const std::filesystem::path& marker) { (void)marker; }
    // Where no marker can be read (lost, damaged), puts the user's setting back from what the port keeps of
    // its own (an older kavrel's records beside the marker): only what is still as we wrote it. True when
    // such a record was there; none by default.
    virtual std::expected<bool, std::string> restore_recorded() { return false; }
    // Switches the proxy off and leaves the rest of the setting as it stands: what is left to do where the
    // user's setting is recorded nowhere any more. By default, set() with the values in place, not enabled.
    virtual std::expected<void, std::string> switch_off();
    // Keeps watch from outside this process while `marker` records a setting of ours: should the process end
    // without putting the user's setting back (killed, crashed, its display gone), the watch settles the
    // marker at once as the next start would. A new watch ends the one before. None by default.
    virtual void watch(const std::filesystem::path& marker) { (void)marker; }
    // Ends the watch: the marker has been settled here.
    virtual void unwatch() {}
    // Calls `changed` on a thread of the watch's own soon after anyone may have changed the desktop's
    // setting, until the watch is released (which waits for a call under way). None where the setting
    // cannot be watched, as by default.
    virtual std::unique_ptr<SettingWatch> follow_changes(std::function<void()> changed) {
        (void)changed;
        return nullptr;
    }
};

}  // namespace kavrel::desktop_proxy
