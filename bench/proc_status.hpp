#pragma once

// The process's own memory as the kernel counts it (/proc/self/status), which is what a system monitor shows.
#include <fstream>
#include <string>
#include <string_view>

namespace kavrel::bench {

// A figure of /proc/self/status in MB, by its name ("VmRSS": resident now; "VmHWM": the peak since the last
// reset_peak); 0 when there is none.
inline double status_mb(std::string_view name) {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.size() > name.size() && line.starts_with(name) && line[name.size()] == ':')
            return std::stod(line.substr(name.size() + 1)) / 1024.0;
    return 0;
}

// The peak (VmHWM) counted again from the current resident size (Linux: clear_refs 5).
inline void reset_peak() {
    std::ofstream("/proc/self/clear_refs") << "5";
}

}  // namespace kavrel::bench
