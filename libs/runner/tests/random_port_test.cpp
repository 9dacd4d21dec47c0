/*
 * Checks two helpers from the outside: secrets must be 32 lower-case hex characters without
 * repeats, and the port handed out must be free to bind on 127.0.0.1.
 */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <set>

#include "kavrel/runner/local_port.hpp"
#include "kavrel/runner/random.hpp"

namespace kavrel::runner {
namespace {

TEST(RandomSecret, IsFreshLowerHex) {
    std::set<std::string> seen;
    for (int i = 0; i < 64; ++i) {
        std::string s = random_secret();
        ASSERT_EQ(s.size(), 32u);
        for (char c : s) EXPECT_TRUE((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')) << s;
        seen.insert(s);
    }
    // The set drops duplicates, so a size of 64 means that all 64 draws differed.
    EXPECT_EQ(seen.size(), 64u);
}

TEST(FreeLocalPort, CanBeBoundOnLoopback) {
    auto port = free_local_port();
    ASSERT_TRUE(port.has_value()) << port.error().text();
    EXPECT_NE(*port, 0);
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The port is in host byte order, so it is swapped here as sockaddr_in requires.
    addr.sin_port = htons(*port);
    EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ::close(fd);
}

}  // namespace
}  // namespace kavrel::runner
