#pragma once

#include <sys/types.h>

namespace kavrel::service_update {

// The credentials of the process on the other end of the socket (SO_PEERCRED).
struct Peer {
    pid_t pid = 0;
    uid_t uid = 0;
    gid_t gid = 0;
};

}  // namespace kavrel::service_update
