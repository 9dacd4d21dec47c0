// The update module in the service: start-up work after an update and the handler of install_update orders.
#include <chrono>
#include <thread>

#include <fmt/format.h>

#include "installation.hpp"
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
    UpdateModule(const Paths& paths, Log& log, su::UpdateConfig config)
        : paths_(paths),
          system_([&log](std::string_view line) { log.line(line); }, su::under_systemd()),
          updater_(std::move(config), system_) {}

    ipc::Response install(const ipc::UpdateRequest& request, const platform::PeerCred& peer) override {
        // The installer runs as root from this folder: refused when anyone else could have changed it.
        if (auto ok = check_installation(paths_); !ok)
            return ipc::response::Error{fmt::format(fmt::runtime(kStartRefused), ok.error())};
        return updater_.install(request, peer.session, peer);
    }

    // Declared last: stopped and joined before the updater goes away.
    std::jthread after_update;

  private:
    Paths paths_;
    su::LinuxUpdateSystem system_;
    su::Updater updater_;
};

}  // namespace

std::shared_ptr<UpdateHandler> make_update_installer(const Paths& paths, Log& log, su::UpdateConfig config) {
    return std::make_shared<UpdateModule>(paths, log, std::move(config));
}

std::shared_ptr<UpdateHandler> make_update_handler(const Paths& paths, Log& log, su::UpdateConfig config) {
    auto handler = std::make_shared<UpdateModule>(paths, log, std::move(config));
    // Consumed at every start, fresh or not; the session is the client's audit (= logind) session id.
    auto marker = su::take_marker(paths.update_dir, su::LinuxUpdateSystem({}, false).now_unix());
    su::clean_copies(paths.update_dir);
    std::optional<std::uint32_t> session;
    if (marker) session = marker->session;
    handler->after_update = su::start_after_update(session, paths.install_dir, paths.update_dir,
                                                   [&log](std::string_view line) { log.line(line); });
    return handler;
}

std::shared_ptr<UpdateHandler> make_update_handler(const Paths& paths, Log& log) {
    return make_update_handler(paths, log, su::UpdateConfig::make(paths.update_dir, paths.install_dir));
}

}  // namespace kavrel::service
