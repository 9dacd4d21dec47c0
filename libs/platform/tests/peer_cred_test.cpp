/*
 * Checks that peer_cred_of reports the process behind a connected local socket and gives nothing
 * for other descriptors.
 */
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include "kavrel/platform/owned_fd.hpp"
#include "kavrel/platform/peer_cred.hpp"

namespace kavrel::platform {
namespace {

TEST(PeerCred, TheOtherEndOfALocalSocketIsThisProcess) {
    int fds[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    OwnedFd a(fds[0]), b(fds[1]);
    auto peer = peer_cred_of(a.get());
    ASSERT_TRUE(peer);
    EXPECT_EQ(peer->pid, ::getpid());
    EXPECT_EQ(peer->uid, ::getuid());
    EXPECT_EQ(peer->gid, ::getgid());
}

TEST(PeerCred, NothingForWhatIsNotASocket) {
    int fds[2];
    // A pipe end is open and valid but no socket, which is a different failure from the -1 below.
    ASSERT_EQ(::pipe(fds), 0);
    OwnedFd a(fds[0]), b(fds[1]);
    EXPECT_FALSE(peer_cred_of(a.get()));
    EXPECT_FALSE(peer_cred_of(-1));
}

}  // namespace
}  // namespace kavrel::platform
