#pragma once

#include <cstdio>
#include <filesystem>
#include <string_view>

#include "kavrel/sync/guarded.hpp"

namespace kavrel::service {

// The service log: "[{unix seconds}] {text}" per line, written only while the file holds at most 0xFFFFF
// bytes. Before a file is open (or when it cannot be opened) lines go to standard error. One object per
// process, shared by reference; safe from any thread.
class Log {
  public:
    static constexpr long kMaxSize = 0xFFFFF;

    Log() = default;
    ~Log();
    Log(const Log&) = delete;
    Log& operator=(const Log&) = delete;

    // Opens a new file (it must not exist yet); on failure says so on standard error and keeps writing there.
    void init(const std::filesystem::path& path);
    void line(std::string_view text);

  private:
    sync::Guarded<std::FILE*> file_{nullptr};
};

}  // namespace kavrel::service
