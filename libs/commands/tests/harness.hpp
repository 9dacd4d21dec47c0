#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "kavrel/commands/dispatcher.hpp"
#include "kavrel/core/app_core.hpp"
#include "kavrel/rt/runtime.hpp"
#include "kavrel/testkit/testkit.hpp"

namespace kavrel::commands::test {

// An AppCore over a real data folder and store in a temporary folder, the real command table, and a runtime
// to run calls on. Ports the test does not set stay empty.
class Harness {
  public:
    explicit Harness(core::CorePlatform platform = {}, core::CoreConfig config = {});

    // One call through the real dispatcher, waited for.
    Answer call(std::string name, std::string args_json = "{}");

    core::AppCore& core() { return *core_; }
    Context context();
    // The events the commands sent themselves (name, payload), in order.
    std::vector<std::pair<std::string, std::string>> events();
    const std::filesystem::path& data() const { return data_; }

    testkit::TempDir dir{"kavrel-commands"};
    rt::Runtime runtime;
    // The shell's state as the desktop would fill it; null as in kavrel-dev.
    std::shared_ptr<ShellState> shell;

  private:
    std::mutex events_mutex_;
    std::vector<std::pair<std::string, std::string>> events_;
    std::filesystem::path data_;
    std::shared_ptr<core::AppCore> core_;
    Table table_;
};

}  // namespace kavrel::commands::test
