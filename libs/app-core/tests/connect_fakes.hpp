/*
 * Builds an AppCore over a temporary folder whose service, system proxy and event sink are test
 * fakes. CoreWithFakes keeps a shared pointer to each fake it hands over, so a test steers and
 * inspects the same objects the core calls. A test typically scripts service replies, runs a
 * connection operation, then compares the connection record with the requests and events
 * collected. The service and the sink each guard their state with a mutex and hand out copies, so
 * a test can read while work in a runtime goes on.
 */
#pragma once

#include <deque>
#include <mutex>
#include <utility>
#include <vector>

#include "fakes.hpp"
#include "kavrel/core/app_core.hpp"
#include "kavrel/core/connect/status.hpp"
#include "kavrel/core/events.hpp"
#include "kavrel/testkit/testkit.hpp"

namespace kavrel::core::test {

using ServiceReply = std::expected<ipc::Response, std::string>;

// The service as the connection code sees it: a scripted state and scripted replies, the requests recorded.
class FakeService : public ServiceControl {
  public:
    ServiceState state() override {
        std::lock_guard lock(mu);
        return current;
    }
    // Picks the reply in a fixed order: the oldest scripted one, then the fallback, then an error.
    // The request is recorded whichever it is. The lock ends with the inner block, before the
    // coroutine finishes.
    asio::awaitable<ServiceReply> request(ipc::Request r) override {
        ServiceReply reply = std::unexpected(std::string("Dịch vụ nền không chạy"));
        {
            std::lock_guard lock(mu);
            requests.push_back(r);
            if (!replies.empty()) {
                reply = std::move(replies.front());
                replies.pop_front();
            } else if (fallback) {
                reply = *fallback;
            }
        }
        co_return reply;
    }
    void set(ServiceState s) {
        std::lock_guard lock(mu);
        current = s;
    }
    // Replaces the whole script: unused replies are dropped, and leaving out rest also clears an
    // earlier fallback. Recorded requests stay, so sent() keeps growing over a test.
    void script(std::vector<ServiceReply> rs, std::optional<ServiceReply> rest = std::nullopt) {
        std::lock_guard lock(mu);
        replies.assign(rs.begin(), rs.end());
        fallback = std::move(rest);
    }
    std::vector<ipc::Request> sent() {
        std::lock_guard lock(mu);
        return requests;
    }

  private:
    std::mutex mu;
    // Installed and running, in that order, so a test that sets no state gets past both checks.
    ServiceState current{true, true};
    std::deque<ServiceReply> replies;
    std::optional<ServiceReply> fallback;
    std::vector<ipc::Request> requests;
};

// Keeps every status event, and every backup progress event.
class RecordingSink : public EventSink {
  public:
    void check_progress(const CheckProgress&) override {}
    void check_done(const CheckDone&) override {}
    void delete_progress(const DeleteProgress&) override {}
    void backup_progress(const BackupProgress& p) override {
        std::lock_guard lock(mu);
        backups.push_back(p);
    }
    // The backup progress told since the last call.
    std::vector<BackupProgress> backups_told() {
        std::lock_guard lock(mu);
        return std::exchange(backups, {});
    }
    void update_available(const UpdateInfo&) override {}
    void status(const Status& s) override {
        std::lock_guard lock(mu);
        events.push_back(s);
    }
    std::vector<Status> all() {
        std::lock_guard lock(mu);
        return events;
    }
    std::size_t count() {
        std::lock_guard lock(mu);
        return events.size();
    }

  private:
    std::mutex mu;
    std::vector<Status> events;
    std::vector<BackupProgress> backups;
};

// An AppCore over a temporary data folder with the fakes above.
struct CoreWithFakes {
    // Declared first so that it is destroyed last, after this struct has let go of the core that
    // keeps files in it.
    testkit::TempDir dir{"kavrel-connect"};
    std::shared_ptr<FakeService> service = std::make_shared<FakeService>();
    std::shared_ptr<FakeSystemProxy> proxy = std::make_shared<FakeSystemProxy>();
    std::shared_ptr<RecordingSink> sink = std::make_shared<RecordingSink>();
    std::shared_ptr<AppCore> core;

    // real_service: the service port to use instead of the scripted one.
    explicit CoreWithFakes(std::shared_ptr<EngineOps> engine = nullptr, CoreConfig config = {},
                           std::shared_ptr<ServiceControl> real_service = nullptr) {
        config.seal_key_file = dir / "seal.key";
        CorePlatform p = platform_with(proxy);
        // With a real service given, the scripted one is not connected to the core, and scripting
        // it has no effect.
        p.service = real_service ? std::move(real_service) : service;
        p.events = sink;
        p.engine = std::move(engine);
        auto opened = AppCore::open(dir / "data", std::move(p), std::move(config));
        if (!opened) throw std::runtime_error(opened.error());
        core = *opened;
    }
    std::int64_t add(const model::Proxy& proxy) {
        auto id = core->store.lock()->add(proxy, std::nullopt, std::nullopt);
        if (!id) throw std::runtime_error("add");
        return *id;
    }
    void set_mode(ConnMode mode) { core->settings.lock()->mode = mode; }
    // Copies the record under its lock, so the result does not follow later changes.
    ConnectionState record() { return *core->conn.lock(); }
};

}  // namespace kavrel::core::test
