#include "kavrel/platform/peer_cred.hpp"

#include <sys/socket.h>
#include <systemd/sd-login.h>

#include <charconv>
#include <cstdlib>
#include <fstream>
#include <string>

namespace kavrel::platform {

std::optional<PeerCred> peer_cred_of(int fd) {
    struct ucred cred {};
    socklen_t len = sizeof cred;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || len != sizeof cred)
        return std::nullopt;
    PeerCred peer{cred.pid, cred.uid, cred.gid, std::nullopt};
    // 4294967295 means the process has no audit session.
    std::ifstream in("/proc/" + std::to_string(cred.pid) + "/sessionid");
    std::uint64_t session = 0;
    if (cred.pid > 0 && in >> session && session != 0 && session < 4294967295u) {
        peer.session = static_cast<std::uint32_t>(session);
        return peer;
    }
    // Without kernel auditing, logind still knows the session; its numeric ids serve the same purpose.
    char* name = nullptr;
    if (cred.pid > 0 && ::sd_pid_get_session(cred.pid, &name) >= 0 && name) {
        std::string_view text(name);
        std::uint32_t id = 0;
        auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), id);
        if (ec == std::errc() && end == text.data() + text.size() && id != 0) peer.session = id;
        std::free(name);
    }
    return peer;
}

}  // namespace kavrel::platform
