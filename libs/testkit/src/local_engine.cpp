#include "kavrel/testkit/local_engine.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace kavrel::testkit {

json::Doc local_engine_doc(std::uint16_t port) {
    return {
        {"log", {{"level", "warn"}}},
        {"inbounds", {{{"type", "mixed"}, {"tag", "in"}, {"listen", "127.0.0.1"}, {"listen_port", port}}}},
        {"outbounds", {{{"type", "direct"}, {"tag", "direct"}}}}};
}

bool loopback_accepts(std::uint16_t port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(fd);
    return ok;
}

}  // namespace kavrel::testkit
