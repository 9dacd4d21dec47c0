#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "kavrel/core/ports.hpp"
#include "kavrel/rt/asio.hpp"
#include "kavrel/runner/error.hpp"
#include "kavrel/runner/sing_box.hpp"

// The local sing-box of system-proxy mode and of the checker's temporary engines.
namespace kavrel::core {

// The engine program in the installation folder.
inline constexpr std::string_view kEngineFileName = "sing-box";

// Starts `sing-box run -c CONFIG -D WORK_DIR --disable-color` in WORK_DIR and waits the runner's early-exit
// window; the engine's output is masked with the secrets. The error is the text for the user:
// kEngineMissing when the program is not there, else the runner's start or early-exit text.
asio::awaitable<std::expected<runner::SingBox, std::string>> start_local_core(std::filesystem::path engine,
                                                                              std::filesystem::path config,
                                                                              std::filesystem::path work_dir,
                                                                              runner::Secrets secrets = {});

// The user's text for a failed start of the engine at that path.
std::string engine_start_error_text(const runner::RunnerError& error, const std::filesystem::path& engine);

// The EngineOps port over one engine path (the installation folder joined with kEngineFileName).
class LocalEngineOps final : public EngineOps {
  public:
    explicit LocalEngineOps(std::filesystem::path engine) : engine_(std::move(engine)) {}
    asio::awaitable<std::expected<runner::SingBox, std::string>> start(std::filesystem::path config,
                                                                       std::filesystem::path work_dir,
                                                                       runner::Secrets secrets) override;

  private:
    std::filesystem::path engine_;
};

inline constexpr std::string_view kEngineMissing = "Không tìm thấy lõi sing-box ({}), hãy cài lại app";

}  // namespace kavrel::core
