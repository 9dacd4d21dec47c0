#pragma once

#include <expected>
#include <filesystem>
#include <memory>
#include <string>

#include "kavrel/json/writer.hpp"

// The seam between the Linux backend and the firewall module that implements the kill switch.
namespace kavrel::service {

// A kill switch in force: every connection is blocked except the engine's own, loopback, address
// configuration and (when asked) the local network. Releasing the object lifts every rule.
class KillSwitch {
  public:
    virtual ~KillSwitch() = default;
    // Lets traffic through the TUN interface with this index, replacing an earlier permit atomically.
    virtual std::expected<void, std::string> allow_tun(unsigned interface_index) = 0;
    // Takes the permit back once the engine is gone (with it what only a running engine may send).
    virtual std::expected<void, std::string> close_tun() = 0;
};

// Puts a new kill switch in force for the engine at sing_box. Provided by the firewall module; without it the
// service builds a stand-in that always fails with kNoKillSwitch.
std::expected<std::unique_ptr<KillSwitch>, std::string> make_kill_switch(
    const std::filesystem::path& sing_box, bool bypass_lan);

// Marks the engine's own connections in its document (on Linux a socket mark), so that a kill switch can tell
// them from everyone else's. The stand-in leaves the document as it is.
void mark_engine_connections(json::Doc& document);

inline constexpr std::string_view kNoKillSwitch = "kill switch không dùng được trên bản này";

}  // namespace kavrel::service
