#pragma once

#include <signal.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

// Helpers shared by the tests of every library: temporary folders, the real engine, child commands and
// network namespaces. Test code only.
namespace kavrel::testkit {

// A fresh folder under the system's temporary folder, removed with everything inside when released.
class TempDir {
  public:
    explicit TempDir(std::string_view prefix = "kavrel-test");
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(std::string_view name) const { return path_ / name; }

  private:
    std::filesystem::path path_;
};

// The sing-box binary: $KAVREL_SING_BOX, else .deps/bin/sing-box of the source tree; nullopt when missing.
std::optional<std::filesystem::path> sing_box_path();
// The engine for a test that needs it. When it is missing, records why and gives nothing: with CI=true a
// failure, otherwise a skip. Use as `auto engine = testkit::require_engine(); if (!engine) return;`.
std::optional<std::filesystem::path> require_engine();
// The build folder: $KAVREL_BUILD_DIR (set by CTest), else the one this was built in.
std::filesystem::path build_dir();
// The source folder: $KAVREL_SOURCE_DIR (set by CTest), else the one this was built from.
std::filesystem::path source_dir();

struct CommandResult {
    int exit_code = -1;  // -1 when it did not exit normally
    std::string out;     // standard output and standard error together
};

// Runs argv (no shell), optional standard input, and waits for it.
CommandResult run(const std::vector<std::string>& argv, const std::string& input = {});

// While it lives the kernel reaps this process's children as they end (SIGCHLD ignored), so that waiting for
// one fails as it does for a child someone else has reaped: how a test shows code a failed wait.
class ChildrenReapedAway {
  public:
    ChildrenReapedAway();
    ~ChildrenReapedAway();
    ChildrenReapedAway(const ChildrenReapedAway&) = delete;
    ChildrenReapedAway& operator=(const ChildrenReapedAway&) = delete;

  private:
    struct sigaction before_;
};

// True when the process runs as root and can create network namespaces.
bool can_use_netns();

// A named network namespace, created with its loopback up and deleted when released.
class NetNs {
  public:
    explicit NetNs(std::string name);
    ~NetNs();
    NetNs(const NetNs&) = delete;
    NetNs& operator=(const NetNs&) = delete;
    const std::string& name() const { return name_; }
    // argv prefixed with "ip netns exec NAME".
    std::vector<std::string> exec(std::vector<std::string> argv) const;
    CommandResult run(std::vector<std::string> argv, const std::string& input = {}) const;

  private:
    std::string name_;
};

// Joins two namespaces with a veth pair (a_if in a with a_addr/prefix, b_if in b with b_addr/prefix), both
// up.
void link_veth(const NetNs& a, const std::string& a_if, const std::string& a_cidr, const NetNs& b,
               const std::string& b_if, const std::string& b_cidr);

// Polls cond every step until it holds or the limit passes; the last value of cond.
bool wait_for(const std::function<bool()>& cond, std::chrono::milliseconds limit,
              std::chrono::milliseconds step = std::chrono::milliseconds(50));

// A namespace name unique to this process and counter, short enough for the kernel.
std::string unique_name(std::string_view stem);

}  // namespace kavrel::testkit
