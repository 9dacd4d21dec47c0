#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "backend.hpp"
#include "kavrel/runner/error.hpp"

namespace kavrel::service {

// A sing-box child in its own process group, killed with the service (parent-death signal), its merged output
// drained to the end into a bounded buffer of recent lines.
class EngineProcess final : public SingBoxProcess {
  public:
    struct State;

    // Starts "sing-box run -c CONFIG -D WORKDIR --disable-color" and waits the early-exit window: a child
    // that ends within it is an EarlyExit with its last lines.
    static std::expected<std::unique_ptr<EngineProcess>, runner::RunnerError> spawn(
        const std::filesystem::path& sing_box, const std::filesystem::path& config,
        const std::filesystem::path& work_dir, std::chrono::milliseconds window);

    explicit EngineProcess(std::shared_ptr<State> state);
    ~EngineProcess() override;

    std::string tail(std::size_t n) const override;
    std::optional<ExitStatus> try_wait() override;
    void on_exit(std::function<void()> wake) override;
    void stop() override;
    pid_t pid() const;

  private:
    std::shared_ptr<State> state_;
};

struct CommandOutput {
    std::optional<int> code;  // nothing when killed by a signal
    std::string output;       // standard output and error together
    bool timed_out = false;
};

// Runs argv to its end (killed after the time limit), collecting its output. Errors: the start failed.
std::expected<CommandOutput, runner::SysError> run_command(const std::vector<std::string>& argv,
                                                           std::chrono::milliseconds limit);

// "sing-box check -c CONFIG --disable-color"; a refusal (or a check that hangs past the limit) is Rejected.
std::expected<void, runner::RunnerError> check_config(
    const std::filesystem::path& sing_box, const std::filesystem::path& config,
    std::chrono::milliseconds limit = std::chrono::seconds(30));

}  // namespace kavrel::service
