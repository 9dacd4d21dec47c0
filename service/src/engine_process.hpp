#pragma once

#include <sys/types.h>

#include <chrono>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "backend.hpp"
#include "kavrel/rt/runtime.hpp"
#include "kavrel/runner/error.hpp"
#include "kavrel/runner/sing_box.hpp"

namespace kavrel::service {

// The controller's view of a runner::SingBox. One task on the runtime owns the child: it waits for the
// child's end or for stop(), whichever comes first, and then kills and reaps it. The controller's threads
// only read what that task records.
class EngineProcess final : public SingBoxProcess {
  public:
    struct State;

    // runner::SingBox::spawn on rt, waited for from the calling thread (which must not be one of rt's).
    static std::expected<std::unique_ptr<EngineProcess>, runner::RunnerError> spawn(
        std::shared_ptr<rt::Runtime> rt, const std::filesystem::path& sing_box,
        const std::filesystem::path& config, const std::filesystem::path& work_dir,
        std::chrono::milliseconds window = runner::kEarlyExitWindow, runner::Secrets secrets = {});

    EngineProcess(std::shared_ptr<rt::Runtime> rt, std::shared_ptr<State> state);
    ~EngineProcess() override;
    EngineProcess(const EngineProcess&) = delete;
    EngineProcess& operator=(const EngineProcess&) = delete;

    std::string tail(std::size_t n) const override;
    std::optional<ExitStatus> try_wait() override;
    void on_exit(std::function<void()> wake) override;
    void stop() override;
    // The child's process id until it has been reaped.
    std::optional<pid_t> pid() const;

  private:
    // Declared first so that it outlives the state the owning task shares.
    std::shared_ptr<rt::Runtime> rt_;
    std::shared_ptr<State> state_;
};

}  // namespace kavrel::service
