#pragma once

#include <memory>

#include "kavrel/ipc/protocol.hpp"
#include "kavrel/platform/peer_cred.hpp"
#include "log.hpp"
#include "paths.hpp"

// The seam between the connection handler and the update installer.
namespace kavrel::service {

inline constexpr std::string_view kNoUpdater = "Dịch vụ nền không hỗ trợ cập nhật im lặng.";

// Installs an update ordered over the socket. Runs on the connection's thread; several calls may run at once.
// The peer's credentials let the handler open the client's file with the client's rights and find its
// session.
class UpdateHandler {
  public:
    virtual ~UpdateHandler() = default;
    // update_started, or error with the message.
    virtual ipc::Response install(const ipc::UpdateRequest& request, const platform::PeerCred& peer) = 0;
};

// Builds the service's update handler at start-up (after the folders are prepared and the log is open); the
// place for the start-up work of the update module too (marker, old copies).
std::shared_ptr<UpdateHandler> make_update_handler(const Paths& paths, Log& log);

}  // namespace kavrel::service
