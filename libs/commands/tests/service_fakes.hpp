#pragma once

// Whole-machine mode without its service, and an event sink that keeps every status the core publishes.
#include <expected>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "kavrel/core/connect/status.hpp"
#include "kavrel/core/ports.hpp"

namespace kavrel::commands::test {

// No service: not installed, and nothing answers a request.
class NoService : public core::ServiceControl {
  public:
    core::ServiceState state() override { return {}; }
    asio::awaitable<std::expected<ipc::Response, std::string>> request(ipc::Request) override {
        co_return std::unexpected(std::string("Dịch vụ nền không chạy"));
    }
};

class StatusEvents : public core::EventSink {
  public:
    void check_progress(const core::CheckProgress&) override {}
    void check_done(const core::CheckDone&) override {}
    void delete_progress(const core::DeleteProgress&) override {}
    void backup_progress(const core::BackupProgress&) override {}
    void update_available(const core::UpdateInfo&) override {}
    void status(const core::Status& s) override {
        std::lock_guard lock(mutex_);
        seen_.push_back(s);
    }
    // The statuses published since the last call.
    std::vector<core::Status> taken() {
        std::lock_guard lock(mutex_);
        return std::exchange(seen_, {});
    }

  private:
    std::mutex mutex_;
    std::vector<core::Status> seen_;
};

}  // namespace kavrel::commands::test
