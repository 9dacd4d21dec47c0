// Stand-in used while the service is built without its firewall module.
#include "kill_switch.hpp"

namespace kavrel::service {

std::expected<std::unique_ptr<KillSwitch>, std::string> make_kill_switch(const std::filesystem::path&, bool) {
    return std::unexpected(std::string(kNoKillSwitch));
}

void mark_engine_connections(json::Doc&) {}

}  // namespace kavrel::service
