#pragma once

#include <filesystem>

namespace kavrel::core {

// The GUI data folder and what lies in it.
struct DataPaths {
    std::filesystem::path data_dir;
    std::filesystem::path run_dir;            // "run": engine configurations
    std::filesystem::path db_file;            // "proxies.db"
    std::filesystem::path settings_file;      // "settings.json"
    std::filesystem::path system_proxy_file;  // "system-proxy.json"
    std::filesystem::path update_dir;         // "update"
    std::filesystem::path lock_file;          // "lock.json"
    std::filesystem::path reconnect_file;     // "ket-noi-lai.json"

    static DataPaths in(const std::filesystem::path& data_dir) {
        return DataPaths{data_dir,
                         data_dir / "run",
                         data_dir / "proxies.db",
                         data_dir / "settings.json",
                         data_dir / "system-proxy.json",
                         data_dir / "update",
                         data_dir / "lock.json",
                         data_dir / "ket-noi-lai.json"};
    }
};

}  // namespace kavrel::core
