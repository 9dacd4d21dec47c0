/*
 * Support for tests that need temporary directories, child processes and network namespaces.
 * Commands go through run, which feeds the input, collects the output and waits for the exit.
 * NetNs and link_veth are built on it by calling the ip tool, so they need the rights to change
 * namespaces, which can_use_netns probes. TempDir, ChildrenReapedAway and NetNs undo their effect
 * in their destructors.
 */
#include "kavrel/testkit/testkit.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <random>
#include <stdexcept>
#include <system_error>
#include <thread>

namespace kavrel::testkit {

namespace fs = std::filesystem;

TempDir::TempDir(std::string_view prefix) {
    // mkdtemp replaces the X characters in place, so it needs a writable string, which then holds
    // the real path.
    std::string templ = (fs::temp_directory_path() / (std::string(prefix) + "-XXXXXX")).string();
    if (!mkdtemp(templ.data())) throw std::system_error(errno, std::generic_category(), "mkdtemp");
    path_ = templ;
}

TempDir::~TempDir() {
    // The error code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ec;
    fs::remove_all(path_, ec);
}

fs::path source_dir() {
    if (const char* s = std::getenv("KAVREL_SOURCE_DIR")) return s;
    return KAVREL_BUILT_SOURCE_DIR;
}

fs::path build_dir() {
    if (const char* s = std::getenv("KAVREL_BUILD_DIR")) return s;
    return KAVREL_BUILT_BUILD_DIR;
}

std::optional<fs::path> sing_box_path() {
    // A non-empty variable decides alone: if it names no executable file, the result is empty and
    // the copy under .deps is not tried. An empty variable counts as unset.
    if (const char* s = std::getenv("KAVREL_SING_BOX"); s && *s) {
        if (access(s, X_OK) == 0) return fs::path(s);
        return std::nullopt;
    }
    fs::path p = source_dir() / ".deps" / "bin" / "sing-box";
    if (access(p.c_str(), X_OK) == 0) return p;
    return std::nullopt;
}

// While SIGCHLD is ignored, the kernel discards the status of ended children and waitpid fails
// with ECHILD. The setting holds for the whole process, so the previous one is kept for the
// destructor to restore.
ChildrenReapedAway::ChildrenReapedAway() {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGCHLD, &ignore, &before_);
}

ChildrenReapedAway::~ChildrenReapedAway() {
    sigaction(SIGCHLD, &before_, nullptr);
}

// Standard output and error arrive mixed in one string. The exit code is 127 if the program could
// not be started and -1 if a signal ended it.
CommandResult run(const std::vector<std::string>& argv, const std::string& input) {
    int in_pipe[2], out_pipe[2];
    // The close-on-exec flag does not pass to the copies dup2 makes, so the command keeps only
    // descriptors 0 to 2 of these pipes. A stray write end would hold off the end of its input.
    if (pipe2(in_pipe, O_CLOEXEC) != 0 || pipe2(out_pipe, O_CLOEXEC) != 0)
        throw std::system_error(errno, std::generic_category(), "pipe");
    pid_t pid = fork();
    if (pid < 0) throw std::system_error(errno, std::generic_category(), "fork");
    if (pid == 0) {
        dup2(in_pipe[0], 0);
        dup2(out_pipe[1], 1);
        dup2(out_pipe[1], 2);
        std::vector<char*> args;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execvp(args[0], args.data());
        _exit(127);
    }
    close(in_pipe[0]);
    close(out_pipe[1]);
    // Write the input from a child of our own so a large input cannot dead-lock against the output.
    pid_t writer = -1;
    // A command that exits without reading its input raises SIGPIPE in this child, not in the test
    // process.
    if (!input.empty()) {
        writer = fork();
        if (writer == 0) {
            std::size_t off = 0;
            while (off < input.size()) {
                ssize_t n = write(in_pipe[1], input.data() + off, input.size() - off);
                if (n <= 0) break;
                off += static_cast<std::size_t>(n);
            }
            _exit(0);
        }
    }
    // The command sees the end of its input only when both this copy and the writer's are closed.
    close(in_pipe[1]);
    CommandResult r;
    char buf[8192];
    ssize_t n;
    while ((n = read(out_pipe[0], buf, sizeof buf)) > 0) r.out.append(buf, static_cast<std::size_t>(n));
    close(out_pipe[0]);
    int status = 0;
    // Waiting comes after the output is drained, since a command blocked on a full pipe would
    // never exit.
    waitpid(pid, &status, 0);
    if (writer > 0) waitpid(writer, nullptr, 0);
    r.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

bool can_use_netns() {
    if (geteuid() != 0) return false;
    // The probe runs once per process and its answer is kept. It creates a real namespace, as
    // being root does not prove that this is allowed.
    static const bool ok = [] {
        std::string name = unique_name("probe");
        auto r = run({"ip", "netns", "add", name});
        if (r.exit_code != 0) return false;
        run({"ip", "netns", "del", name});
        return true;
    }();
    return ok;
}

// The stem is cut to 6 characters and the process id to 5 digits, so the name has at most 14
// characters before the counter. For "probe" in process 123456 the first name is kvprobe23456x0.
std::string unique_name(std::string_view stem) {
    static std::atomic<unsigned> counter{0};
    return std::string("kv") + std::string(stem.substr(0, 6)) + std::to_string(getpid() % 100000) + "x" +
           std::to_string(counter++);
}

NetNs::NetNs(std::string name) : name_(std::move(name)) {
    auto r = testkit::run({"ip", "netns", "add", name_});
    if (r.exit_code != 0) throw std::runtime_error("ip netns add " + name_ + ": " + r.out);
    testkit::run({"ip", "-n", name_, "link", "set", "lo", "up"});
}

NetNs::~NetNs() {
    // Kill whatever still runs inside, then delete the namespace.
    auto pids = testkit::run({"ip", "netns", "pids", name_});
    std::size_t pos = 0;
    while (pos < pids.out.size()) {
        std::size_t end = pids.out.find('\n', pos);
        if (end == std::string::npos) end = pids.out.size();
        std::string p = pids.out.substr(pos, end - pos);
        // An empty line must be skipped: atoi would give 0, and kill with 0 signals the caller's
        // own process group.
        if (!p.empty()) kill(static_cast<pid_t>(std::atoi(p.c_str())), SIGKILL);
        pos = end + 1;
    }
    testkit::run({"ip", "netns", "del", name_});
}

// Builds the command line without running it, for callers that start the process themselves.
std::vector<std::string> NetNs::exec(std::vector<std::string> argv) const {
    std::vector<std::string> full = {"ip", "netns", "exec", name_};
    full.insert(full.end(), argv.begin(), argv.end());
    return full;
}

CommandResult NetNs::run(std::vector<std::string> argv, const std::string& input) const {
    return testkit::run(exec(std::move(argv)), input);
}

// Both namespaces must exist. One command creates the pair with its second end already in b, and
// the first step to fail throws with the tool's output.
void link_veth(const NetNs& a, const std::string& a_if, const std::string& a_cidr, const NetNs& b,
               const std::string& b_if, const std::string& b_cidr) {
    auto check = [](const CommandResult& r, const char* what) {
        if (r.exit_code != 0) throw std::runtime_error(std::string(what) + ": " + r.out);
    };
    check(testkit::run({"ip", "-n", a.name(), "link", "add", a_if, "type", "veth", "peer", "name", b_if,
                        "netns", b.name()}),
          "veth");
    check(testkit::run({"ip", "-n", a.name(), "addr", "add", a_cidr, "dev", a_if}), "addr a");
    check(testkit::run({"ip", "-n", b.name(), "addr", "add", b_cidr, "dev", b_if}), "addr b");
    check(testkit::run({"ip", "-n", a.name(), "link", "set", a_if, "up"}), "up a");
    check(testkit::run({"ip", "-n", b.name(), "link", "set", b_if, "up"}), "up b");
}

bool wait_for(const std::function<bool()>& cond, std::chrono::milliseconds limit,
              std::chrono::milliseconds step) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        if (cond()) return true;
        std::this_thread::sleep_for(step);
    }
    // The last check catches a condition that came true during the final sleep, and gives a limit
    // of zero one try.
    return cond();
}

}  // namespace kavrel::testkit
