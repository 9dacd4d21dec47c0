#pragma once

#include <sys/types.h>

#include <vector>

namespace kavrel::platform {

// A user to act as: ids and supplementary groups, looked up before any fork (the user database may not be
// read between fork and exec).
struct Identity {
    uid_t uid = 0;
    gid_t gid = 0;
    std::vector<gid_t> groups;
};

// The user's groups from the user database, or just gid when the user has no entry there.
Identity identity_of(uid_t uid, gid_t gid);

}  // namespace kavrel::platform
