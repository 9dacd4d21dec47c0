/*
 * Looks the user up by uid, then its groups by name; a lookup that fails leaves the identity with
 * gid as its one group.
 */
#include "kavrel/platform/identity.hpp"

#include <grp.h>
#include <pwd.h>

namespace kavrel::platform {

Identity identity_of(uid_t uid, gid_t gid) {
    Identity who{uid, gid, {gid}};
    std::vector<char> buffer(16384);
    passwd pw{};
    passwd* found = nullptr;
    if (::getpwuid_r(uid, &pw, buffer.data(), buffer.size(), &found) != 0 || !found) return who;
    int count = 32;
    std::vector<gid_t> groups(static_cast<std::size_t>(count));
    // Too small an array gives -1 and the needed number in count: with 40 groups for 32 slots, the
    // retry has 40.
    if (::getgrouplist(pw.pw_name, gid, groups.data(), &count) < 0) {
        groups.resize(static_cast<std::size_t>(count));
        if (::getgrouplist(pw.pw_name, gid, groups.data(), &count) < 0) return who;
    }
    groups.resize(static_cast<std::size_t>(count));
    who.groups = std::move(groups);
    return who;
}

}  // namespace kavrel::platform
