#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kavrel/desktop_proxy/linux_system_proxy.hpp"
#include "kavrel/platform/owned_fd.hpp"

// The guardian: a small program (kavrel-proxy-guard) that kavrel starts outside its own process while the
// system proxy points at its engine. It waits on a pipe whose other end only kavrel holds, following the
// marker through every move of the setting (reconnects, rotations) until kavrel tells it to end
// (kGuardReleased, once the user's setting is back) or dies without a word (SIGKILL, a crash, a Wayland
// compositor gone). Then it settles whatever marker is in place exactly as the next start would (a marker
// whose writer still runs, a kavrel started since, is left to it), and exits.
namespace kavrel::desktop_proxy {

// The program's file name, beside kavrel.
inline constexpr std::string_view kProxyGuardProgram = "kavrel-proxy-guard";

// What kavrel hands the guardian on its command line: the marker and the port's values file and session.
struct GuardJob {
    std::filesystem::path marker;
    std::filesystem::path values_file;
    DesktopSession session;
    bool operator==(const GuardJob&) const = default;
};
std::vector<std::string> guard_arguments(const GuardJob& job);
// The other way (the arguments after the program's name); none for anything else.
std::optional<GuardJob> parse_guard_arguments(const std::vector<std::string_view>& args);

// The stop time-out of the guardian's scope: a stop of it (a log-out's) ends it with SIGKILL this soon, as it
// ignores SIGTERM, instead of the service manager's default 90 s.
inline constexpr std::chrono::seconds kGuardScopeStopTimeout{3};

// How long a guardian whose kavrel hung up waits for that kavrel's writer lock to go before it takes the
// record's writer for a live one.
inline constexpr std::chrono::seconds kDyingWriterWait{3};

// What kavrel writes on the pipe to end its guardian without a restore.
inline constexpr char kGuardReleased = 'r';

// The guardian's run: waits until `pipe` ends, then, unless it was released, under ProxyFileLock (waited for
// as long as a kavrel inside its move holds it) settles the marker in place as the next start would: only
// where its writer is gone, whatever other kavrel runs. 0 when done or nothing was left to do, 1 when the
// restore failed or the lock could not be had (the marker then stays for the next start; the text goes to
// `error`).
int run_guard(const GuardJob& job, int pipe, std::string& error);

// No signal but SIGKILL (and SIGSTOP, which only pauses) ends the guardian before its restore: every signal
// whose default is to end or stop a process is ignored, the C library's own two real-time ones included. The
// end of a session reaches every process in it; only kavrel's own end counts here.
void ignore_ending_signals();

}  // namespace kavrel::desktop_proxy
