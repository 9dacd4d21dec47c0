/*
 * Reopens the GUI program in the user's session after an update, then cleans up the installer
 * copies. start_after_update runs after_update on a thread of its own; that waits, calls
 * launch_app_in_session through the ops, waits again and cleans. The launcher goes from session id
 * to uid, to an environment that knows the display, to the passwd entry, and launch_app_as then
 * starts the program as that user. A failed launch ends as a log line and does not prevent the
 * cleaning.
 */
#include "kavrel/service_update/relaunch.hpp"

#include <pwd.h>
#include <sys/stat.h>
#include <systemd/sd-bus.h>
#include <systemd/sd-login.h>

#include <cstdlib>
#include <fstream>
#include <iterator>

#include <fmt/format.h>

#include "kavrel/service_update/marker.hpp"
#include "kavrel/sync/sleep.hpp"

namespace kavrel::service_update {
namespace {

constexpr std::chrono::seconds relaunch_delay{3};
constexpr std::chrono::seconds clean_delay{120};

// Variables of the session leader that tie the program to the user's display, bus and language.
constexpr std::string_view session_variables[] = {
    "DISPLAY",    "WAYLAND_DISPLAY",  "DBUS_SESSION_BUS_ADDRESS",
    "XAUTHORITY", "XDG_SESSION_TYPE", "XDG_CURRENT_DESKTOP",
    "LANG",       "LANGUAGE",         "LC_ALL",
    "LC_MESSAGES"};

// Entries in environ are separated by NUL bytes. A process that has ended or may not be read gives
// an empty list, because the failed stream yields no characters.
std::vector<std::string> read_environ(pid_t pid) {
    std::ifstream in(fmt::format("/proc/{}/environ", pid), std::ios::binary);
    std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::string> out;
    std::size_t start = 0;
    while (start < all.size()) {
        auto end = all.find('\0', start);
        if (end == std::string::npos) end = all.size();
        if (end > start) out.push_back(all.substr(start, end - start));
        start = end + 1;
    }
    return out;
}

// A variable that is set but empty does not count: 8 and 16 are the lengths of the two prefixes,
// so a line must go on past its equals sign.
bool knows_display(const std::vector<std::string>& env) {
    for (const auto& line : env)
        if ((line.starts_with("DISPLAY=") && line.size() > 8) ||
            (line.starts_with("WAYLAND_DISPLAY=") && line.size() > 16))
            return true;
    return false;
}

// sd-bus and sd-login calls return a negative errno value, hence the sign change.
std::string sd_error(int r) {
    return std::error_code(-r, std::system_category()).message();
}

// The leader process of a logind session (its Leader property on the system bus), 0 when unknown.
pid_t session_leader(const std::string& id) {
    sd_bus* bus = nullptr;
    if (sd_bus_open_system(&bus) < 0) return 0;
    sd_bus_message* reply = nullptr;
    const char* object = nullptr;
    std::uint32_t leader = 0;
    if (sd_bus_call_method(bus, "org.freedesktop.login1", "/org/freedesktop/login1",
                           "org.freedesktop.login1.Manager", "GetSession", nullptr, &reply, "s",
                           id.c_str()) >= 0 &&
        sd_bus_message_read(reply, "o", &object) >= 0) {
        // The object path points into reply, so reply may only be released after this call. If the
        // property cannot be read, leader stays 0, the value for unknown.
        sd_bus_get_property_trivial(bus, "org.freedesktop.login1", object, "org.freedesktop.login1.Session",
                                    "Leader", nullptr, 'u', &leader);
    }
    // Reached on failure as well; both unref calls accept null.
    sd_bus_message_unref(reply);
    sd_bus_unref(bus);
    return static_cast<pid_t>(leader);
}

}  // namespace

std::vector<std::string> display_environment(uid_t uid, const std::function<bool(pid_t)>& in_session) {
    std::error_code ec;
    // With an error code given, a /proc that cannot be opened yields an end iterator, and the
    // result is empty.
    for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
        const std::string name = entry.path().filename().string();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
        struct stat st {};
        // Processes can end at any moment during the walk: a failed stat skips the entry, and an
        // environ that is gone reads as empty and fails knows_display. The cheap owner test comes
        // before the session lookup.
        if (::stat(entry.path().c_str(), &st) != 0 || st.st_uid != uid) continue;
        pid_t pid = static_cast<pid_t>(std::stol(name));
        if (!in_session(pid)) continue;
        auto env = read_environ(pid);
        if (knows_display(env)) return env;
    }
    return {};
}

// The fixed entries come from the passwd data and the session. From leader_env only the names in
// session_variables are taken, so its own HOME or PATH is not carried over.
std::vector<std::string> session_environment(const std::string& user, const std::string& home,
                                             const std::string& shell, uid_t uid, std::uint32_t session,
                                             const std::vector<std::string>& leader_env) {
    std::vector<std::string> env = {
        "HOME=" + home,
        "USER=" + user,
        "LOGNAME=" + user,
        "SHELL=" + (shell.empty() ? std::string("/bin/sh") : shell),
        "PATH=/usr/local/bin:/usr/bin:/bin",
        fmt::format("XDG_RUNTIME_DIR=/run/user/{}", uid),
        fmt::format("XDG_SESSION_ID={}", session),
    };
    for (auto name : session_variables) {
        for (const auto& line : leader_env) {
            // The test for the equals sign keeps LANG from matching "LANGUAGE=vi", where the
            // character at index 4 is U. The length test leaves out empty values: "LANG=" has 5
            // characters and more than 5 are needed.
            if (line.size() > name.size() + 1 && line.starts_with(name) && line[name.size()] == '=') {
                env.push_back(line);
                break;
            }
        }
    }
    return env;
}

std::expected<void, std::string> launch_app_as(uid_t uid, const std::filesystem::path& program,
                                               const std::filesystem::path& workdir,
                                               std::vector<std::string> env, bool use_systemd) {
    std::vector<char> buffer(16384);
    passwd pw{};
    passwd* found = nullptr;
    // getpwuid_r returns 0 with a null result when the user does not exist, so both the code and
    // the pointer must be checked.
    if (::getpwuid_r(uid, &pw, buffer.data(), buffer.size(), &found) != 0 || !found)
        return std::unexpected(fmt::format("không có người dùng {}", uid));
    SpawnSpec spec{
        program, {program.string()}, workdir, std::move(env), platform::identity_of(uid, pw.pw_gid)};
    if (use_systemd) {
        auto now = std::chrono::system_clock::now().time_since_epoch();
        // The time in seconds keeps the name apart from units of earlier starts: uid 1000 at
        // 1700000000 gives kavrel-mo-lai-1000-1700000000.
        auto unit = fmt::format("kavrel-mo-lai-{}-{}", uid,
                                std::chrono::duration_cast<std::chrono::seconds>(now).count());
        // Unlike the installer's launch, there is no fallback to spawn_detached here; a failure of
        // systemd-run goes back to the caller as the error text.
        auto rc = run_and_wait(systemd_run_argv(unit, spec));
        if (rc && *rc == 0) return {};
        if (!rc) return std::unexpected(rc.error().message());
        return std::unexpected(fmt::format("systemd-run thoát với mã {}", *rc));
    }
    auto pid = spawn_detached(spec);
    if (!pid) return std::unexpected(pid.error().message());
    return {};
}

std::expected<void, std::string> launch_app_in_session(std::uint32_t session,
                                                       const std::filesystem::path& program,
                                                       const std::filesystem::path& workdir) {
    if (session == 0) return std::unexpected(std::string("phiên 0 không có người dùng"));
    const std::string id = std::to_string(session);
    uid_t uid = 0;
    if (int r = sd_session_get_uid(id.c_str(), &uid); r < 0) return std::unexpected(sd_error(r));
    std::vector<std::string> leader_env;
    if (pid_t leader = session_leader(id); leader > 0) leader_env = read_environ(leader);
    // The environment of the desktop process replaces the leader's as a whole, so display, bus and
    // language come from one process. If none is found, the leader's variables are kept and the
    // launch goes on without a display variable.
    if (!knows_display(leader_env)) {
        auto from_desktop = display_environment(uid, [&id](pid_t pid) {
            char* name = nullptr;
            bool same = ::sd_pid_get_session(pid, &name) >= 0 && name && id == name;
            // sd_pid_get_session allocates the name and leaves it to the caller to free; free
            // accepts the null that remains when the call fails.
            std::free(name);
            return same;
        });
        if (!from_desktop.empty()) leader_env = std::move(from_desktop);
    }

    // The strings in pw point into this buffer, so it must live until session_environment has
    // built its copies.
    std::vector<char> buffer(16384);
    passwd pw{};
    passwd* found = nullptr;
    if (::getpwuid_r(uid, &pw, buffer.data(), buffer.size(), &found) != 0 || !found)
        return std::unexpected(fmt::format("không có người dùng {}", uid));
    auto env =
        session_environment(pw.pw_name, pw.pw_dir, pw.pw_shell ? pw.pw_shell : "", uid, session, leader_env);
    return launch_app_as(uid, program, workdir, std::move(env), under_systemd());
}

void after_update(std::optional<std::uint32_t> session, const std::filesystem::path& install_dir,
                  const std::filesystem::path& update_dir, const AfterUpdateOps& ops) {
    if (session) {
        // A stop during either wait ends the task without cleaning; the copies then stay until a
        // later run gets past both waits.
        if (!ops.wait(relaunch_delay)) return;
        std::string line;
        // An exception that left the thread's function would terminate the whole service, so it is
        // turned into a log line here.
        try {
            auto result = ops.launch(*session, install_dir / "kavrel", install_dir);
            line = result ? fmt::format("đã mở lại app trong phiên {}", *session)
                          : fmt::format("không mở lại được app trong phiên {}: {}", *session, result.error());
        } catch (...) {
            line = "không mở lại được app: lỗi nội bộ";
        }
        ops.log(line);
    }
    // This delay starts after the launch attempt: cleaning comes at least 123 s after the start
    // with a session, and 120 s without one.
    if (!ops.wait(clean_delay)) return;
    clean_copies(update_dir);
}

std::jthread start_after_update(std::optional<std::uint32_t> session, std::filesystem::path install_dir,
                                std::filesystem::path update_dir, std::function<void(std::string_view)> log) {
    // The returned jthread requests a stop and joins when destroyed, so the caller has to keep it
    // for as long as the task should run.
    return std::jthread([session, install_dir = std::move(install_dir), update_dir = std::move(update_dir),
                         log = std::move(log)](std::stop_token stop) {
        AfterUpdateOps ops;
        // Capturing by reference works because ops is used only inside after_update, which returns
        // before stop goes out of scope.
        ops.wait = [&](std::chrono::seconds delay) { return sync::sleep_or_stop(stop, delay); };
        ops.launch = launch_app_in_session;
        ops.log = log;
        after_update(session, install_dir, update_dir, ops);
    });
}

}  // namespace kavrel::service_update
