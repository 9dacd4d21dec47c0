/*
 * Starts programs through platform::spawn_child, either detached with only the pid handed back, or
 * attached with a wait for the exit code. It can also turn a SpawnSpec into a systemd-run command
 * line that fits the waiting path. Platform failures come back as std::error_code in the system
 * category. It keeps no state between calls and reads only the process environment.
 */
#include "kavrel/service_update/spawn.hpp"

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "kavrel/platform/spawn.hpp"

extern char** environ;

namespace kavrel::service_update {
namespace {

// An error without an OS code becomes EIO, so the caller still sees a failure.
std::error_code error_code_of(const platform::SysError& e) {
    return {e.os_code.value_or(EIO), std::system_category()};
}

// The first PATH folder holding an executable entry wins. With no match the bare name goes back
// unchanged, so this function reports no error itself.
std::string find_program(const std::string& name) {
    if (name.find('/') != std::string::npos) return name;
    const char* path = std::getenv("PATH");
    std::string_view dirs = path ? path : "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin";
    while (!dirs.empty()) {
        auto colon = dirs.find(':');
        std::string candidate = std::string(dirs.substr(0, colon)) + "/" + name;
        if (::access(candidate.c_str(), X_OK) == 0) return candidate;
        if (colon == std::string_view::npos) break;
        dirs.remove_prefix(colon + 1);
    }
    return name;
}

}  // namespace

std::expected<pid_t, std::error_code> spawn_detached(const SpawnSpec& spec) {
    std::vector<std::string> argv = spec.argv;
    // The first argument becomes the program path whatever the spec held: {"report", "/S"} for
    // /d/report turns into {"/d/report", "/S"}.
    if (argv.empty())
        argv.push_back(spec.program.string());
    else
        argv[0] = spec.program.string();
    platform::SpawnOptions options;
    options.cwd = spec.working_dir;
    options.detached = true;
    options.quiet = true;
    options.env = spec.env;
    options.as = spec.as;
    auto started = platform::spawn_child(argv, options);
    if (!started) return std::unexpected(error_code_of(started.error()));
    return started->pid;
}

bool under_systemd() {
    const char* id = std::getenv("INVOCATION_ID");
    // The variable alone could be inherited, so the folder must exist too, which shows that
    // systemd runs this machine.
    return id && *id && ::access("/run/systemd/system", F_OK) == 0;
}

std::vector<std::string> systemd_run_argv(const std::string& unit, const SpawnSpec& spec) {
    std::vector<std::string> argv = {
        "systemd-run", "--unit=" + unit,      "--quiet",
        "--collect",   "--service-type=exec", "--working-directory=" + spec.working_dir.string()};
    if (spec.as) {
        argv.push_back("--uid=" + std::to_string(spec.as->uid));
        argv.push_back("--gid=" + std::to_string(spec.as->gid));
    }
    for (const auto& e : spec.env) argv.push_back("--setenv=" + e);
    // Ends the options of systemd-run, so "/S" or "-x" after it belong to the program.
    argv.push_back("--");
    argv.push_back(spec.program.string());
    for (std::size_t i = 1; i < spec.argv.size(); ++i) argv.push_back(spec.argv[i]);
    return argv;
}

std::expected<int, std::error_code> run_and_wait(const std::vector<std::string>& args) {
    if (args.empty()) return std::unexpected(std::error_code(EINVAL, std::system_category()));
    std::vector<std::string> argv = args;
    argv[0] = find_program(argv[0]);
    // The child dies with the thread that forked it: this one, which waits for it to end.
    platform::SpawnOptions options;
    options.quiet = true;
    auto started = platform::spawn_child(argv, options);
    if (!started) return std::unexpected(error_code_of(started.error()));
    auto status = platform::wait_child(started->pid);
    if (!status) return std::unexpected(error_code_of(status.error()));
    // A child ended by a signal has no exit code; -1 cannot clash with the range 0 to 255.
    return WIFEXITED(*status) ? WEXITSTATUS(*status) : -1;
}

std::vector<std::string> current_environment() {
    std::vector<std::string> out;
    for (char** e = environ; e && *e; ++e) out.emplace_back(*e);
    return out;
}

}  // namespace kavrel::service_update
