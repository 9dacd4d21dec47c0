#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>

namespace kavrel::platform {

// Who is on the other end of a local socket connection, from SO_PEERCRED.
struct PeerCred {
    pid_t pid = 0;
    uid_t uid = 0;
    gid_t gid = 0;
    // The client's audit session (/proc/PID/sessionid), else its numeric logind session, when known; the
    // counterpart of a Windows session id.
    std::optional<std::uint32_t> session;
};

// The peer of a connected Unix socket, or nothing when the kernel cannot tell.
std::optional<PeerCred> peer_cred_of(int fd);

// The session of a process as PeerCred::session gives it, when known.
std::optional<std::uint32_t> session_of(pid_t pid);

}  // namespace kavrel::platform
