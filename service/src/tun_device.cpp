#include "tun_device.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/if_tun.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

namespace kavrel::service {

namespace {

// Opens the named TUN device (made when missing) with the flags sing-box uses.
int open_tun(const std::string& name) {
    int fd = ::open("/dev/net/tun", O_RDWR | O_CLOEXEC);
    if (fd < 0) return -1;
    ifreq ifr{};
    ifr.ifr_flags = IFF_TUN | IFF_NO_PI;
    std::strncpy(ifr.ifr_name, name.c_str(), IFNAMSIZ - 1);
    if (::ioctl(fd, TUNSETIFF, &ifr) != 0) {
        int err = errno;
        ::close(fd);
        errno = err;
        return -1;
    }
    return fd;
}

bool set_address(int sock, const std::string& name, unsigned long request, std::string_view text) {
    ifreq ifr{};
    std::strncpy(ifr.ifr_name, name.c_str(), IFNAMSIZ - 1);
    auto* in = reinterpret_cast<sockaddr_in*>(&ifr.ifr_addr);
    in->sin_family = AF_INET;
    if (::inet_pton(AF_INET, std::string(text).c_str(), &in->sin_addr) != 1) return false;
    return ::ioctl(sock, request, &ifr) == 0;
}

}  // namespace

std::expected<PreparedTun, std::string> PreparedTun::make(std::string_view name, std::string_view address,
                                                          std::string_view netmask) {
    std::string n(name);
    auto failed = [&](int err) {
        return std::unexpected(
            fmt::format("không chuẩn bị được card mạng ảo \"{}\": {}", n, std::strerror(err)));
    };
    // One left by a service that died goes first, with the routes the engine put on it.
    if (int old = open_tun(n); old >= 0) {
        ::ioctl(old, TUNSETPERSIST, 0);
        ::close(old);
    }
    int fd = open_tun(n);
    if (fd < 0) return failed(errno);
    bool persistent = ::ioctl(fd, TUNSETPERSIST, 1) == 0;
    int err = errno;
    ::close(fd);
    if (!persistent) return failed(err);
    PreparedTun tun(n);

    int sock = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (sock < 0) return failed(errno);
    ifreq ifr{};
    std::strncpy(ifr.ifr_name, n.c_str(), IFNAMSIZ - 1);
    bool ok = set_address(sock, n, SIOCSIFADDR, address) && set_address(sock, n, SIOCSIFNETMASK, netmask) &&
              ::ioctl(sock, SIOCGIFFLAGS, &ifr) == 0;
    if (ok) {
        ifr.ifr_flags = static_cast<short>(ifr.ifr_flags | IFF_UP);
        ok = ::ioctl(sock, SIOCSIFFLAGS, &ifr) == 0;
    }
    err = errno;
    ::close(sock);
    if (!ok) return failed(err);
    return tun;
}

PreparedTun::~PreparedTun() {
    if (name_.empty()) return;
    // No longer persistent: the interface goes when the engine closes its side (at once when it has).
    int fd = open_tun(name_);
    if (fd < 0) return;
    ::ioctl(fd, TUNSETPERSIST, 0);
    ::close(fd);
}

}  // namespace kavrel::service
