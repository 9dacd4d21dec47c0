/*
 * Asks the kernel for a socket's peer and works out the session from its pid, trying the audit id
 * in /proc first and logind's session name second.
 */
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
    return PeerCred{cred.pid, cred.uid, cred.gid, session_of(cred.pid)};
}

std::optional<std::uint32_t> session_of(pid_t pid) {
    // The kernel reports pid 0 for a peer it cannot name in our pid namespace.
    if (pid <= 0) return std::nullopt;
    // 4294967295 means the process has no audit session.
    std::ifstream in("/proc/" + std::to_string(pid) + "/sessionid");
    // Wider than the result, so the range is checked before narrowing; 0 counts as unknown too.
    std::uint64_t session = 0;
    if (in >> session && session != 0 && session < 4294967295u) return static_cast<std::uint32_t>(session);
    // Without kernel auditing, logind still knows the session; its numeric ids serve the same purpose.
    char* name = nullptr;
    std::optional<std::uint32_t> found;
    if (::sd_pid_get_session(pid, &name) >= 0 && name) {
        std::string_view text(name);
        std::uint32_t id = 0;
        auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), id);
        // The whole name must be a number: "12" gives 12, while "c2" and "12a" give nothing.
        if (ec == std::errc() && end == text.data() + text.size() && id != 0) found = id;
        std::free(name);
    }
    return found;
}

}  // namespace kavrel::platform
