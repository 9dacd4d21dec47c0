// The update module in the service: start-up work after an update and the handler of install_update orders.
#include <chrono>
#include <thread>

#include "kavrel/service_update/linux_system.hpp"
#include "kavrel/service_update/marker.hpp"
#include "kavrel/service_update/relaunch.hpp"
#include "kavrel/service_update/spawn.hpp"
#include "kavrel/service_update/updater.hpp"
#include "update_module.hpp"

namespace kavrel::service {
namespace {

namespace su = service_update;

class UpdateModule final : public UpdateHandler {
  public:
    UpdateModule(Log& log, su::UpdateConfig config)
        : system_([&log](std::string_view line) { log.line(line); }, su::under_systemd()),
          updater_(std::move(config), system_) {}

    ipc::Response install(const ipc::UpdateRequest& request, const platform::PeerCred& peer) override {
        return updater_.install(request, peer.session, peer);
    }

    // Declared last: stopped and joined before the updater goes away.
    std::jthread after_update;

  private:
    su::LinuxUpdateSystem system_;
    su::Updater updater_;
};

}  // namespace

std::shared_ptr<UpdateHandler> make_update_handler(const Paths& paths, Log& log, su::UpdateConfig config) {
    auto handler = std::make_shared<UpdateModule>(log, std::move(config));
    // Consumed at every start, fresh or not; the session is the client's audit (= logind) session id.
    auto marker = su::take_marker(paths.update_dir, su::LinuxUpdateSystem({}, false).now_unix());
    su::clean_copies(paths.update_dir);
    std::optional<std::uint32_t> session;
    if (marker) session = marker->phien;
    handler->after_update = su::start_after_update(session, paths.install_dir, paths.update_dir,
                                                   [&log](std::string_view line) { log.line(line); });
    return handler;
}

std::shared_ptr<UpdateHandler> make_update_handler(const Paths& paths, Log& log) {
    return make_update_handler(paths, log, su::UpdateConfig::make(paths.update_dir, paths.install_dir));
}

}  // namespace kavrel::service
