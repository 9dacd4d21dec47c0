#pragma once

#include <signal.h>
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "kavrel/testkit/testkit.hpp"
#include "kavrel/text/hex.hpp"

// Helpers of the process tests: reading /proc and waiting for conditions.
namespace kavrel::runner::test {

using namespace std::chrono_literals;

inline bool eventually(const std::function<bool()>& cond, std::chrono::milliseconds limit = 5000ms) {
    return testkit::wait_for(cond, limit, 5ms);
}

// The state letter and process group of a process from /proc/PID/stat; state 0 when it is gone.
struct ProcStat {
    char state = 0;
    pid_t pgid = 0;
};

inline ProcStat proc_stat(pid_t pid) {
    std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    if (!std::getline(f, text)) return {};
    auto close = text.rfind(')');
    if (close == std::string::npos) return {};
    ProcStat st;
    std::istringstream rest(text.substr(close + 2));
    pid_t ppid;
    rest >> st.state >> ppid >> st.pgid;
    return st;
}

// A process that is gone or only a zombie no longer runs.
inline bool runs(pid_t pid) {
    char s = proc_stat(pid).state;
    return s != 0 && s != 'Z' && s != 'X';
}

// Live processes whose process group is pgid.
inline std::vector<pid_t> group_members(pid_t pgid) {
    std::vector<pid_t> out;
    for (const auto& e : std::filesystem::directory_iterator("/proc")) {
        std::string name = e.path().filename().string();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
        pid_t pid = std::stoi(name);
        auto st = proc_stat(pid);
        if (st.pgid == pgid && st.state != 'Z' && st.state != 0) out.push_back(pid);
    }
    return out;
}

inline std::string hex(std::string_view bytes) {
    return text::to_hex(bytes);
}

inline std::string read_file(const std::filesystem::path& p) {
    std::ifstream f(p);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

}  // namespace kavrel::runner::test
