/*
 * Creates a persistent TUN interface, gives it an IPv4 address and netmask and brings it up, all
 * through ioctl calls. PreparedTun::make parses the address before touching any interface, clears
 * a leftover of the same name, then makes a new one; the object it returns holds the name, and its
 * destructor uses that name to drop the persistence. Failures come back as text built from errno,
 * so errno is saved before a close can overwrite it.
 */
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
#include <charconv>
#include <cstdint>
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
    // The struct starts zeroed and at most IFNAMSIZ - 1 bytes are copied, so the name stays
    // terminated; a longer one is cut.
    std::strncpy(ifr.ifr_name, name.c_str(), IFNAMSIZ - 1);
    if (::ioctl(fd, TUNSETIFF, &ifr) != 0) {
        int err = errno;
        ::close(fd);
        errno = err;
        return -1;
    }
    return fd;
}

bool set_address(int sock, const std::string& name, unsigned long request, in_addr address) {
    ifreq ifr{};
    std::strncpy(ifr.ifr_name, name.c_str(), IFNAMSIZ - 1);
    auto* in = reinterpret_cast<sockaddr_in*>(&ifr.ifr_addr);
    in->sin_family = AF_INET;
    in->sin_addr = address;
    return ::ioctl(sock, request, &ifr) == 0;
}

}  // namespace

std::optional<Ipv4Interface> parse_ipv4_interface(std::string_view text) {
    auto slash = text.find('/');
    if (slash == std::string_view::npos) return std::nullopt;
    Ipv4Interface out{};
    if (::inet_pton(AF_INET, std::string(text.substr(0, slash)).c_str(), &out.address) != 1)
        return std::nullopt;
    std::string_view digits = text.substr(slash + 1);
    unsigned prefix = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), prefix);
    // The end check refuses trailing text such as "24x", and an empty prefix already fails in
    // from_chars.
    if (ec != std::errc{} || end != digits.data() + digits.size() || prefix > 32) return std::nullopt;
    // For /24 the shift is 8, giving 0xFFFFFF00, or 255.255.255.0. Prefix 0 is handled apart
    // because shifting a 32-bit value by 32 is undefined.
    out.netmask.s_addr = htonl(prefix == 0 ? 0 : ~std::uint32_t{0} << (32 - prefix));
    return out;
}

std::expected<PreparedTun, std::string> PreparedTun::make(std::string_view name, std::string_view address) {
    std::string n(name);
    auto failed = [&](int err) {
        return std::unexpected(
            fmt::format("không chuẩn bị được card mạng ảo \"{}\": {}", n, std::strerror(err)));
    };
    auto ip = parse_ipv4_interface(address);
    if (!ip) return failed(EINVAL);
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
    // From here on, a failing return destroys tun, which drops the persistence again.
    PreparedTun tun(n);

    int sock = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (sock < 0) return failed(errno);
    ifreq ifr{};
    std::strncpy(ifr.ifr_name, n.c_str(), IFNAMSIZ - 1);
    bool ok = set_address(sock, n, SIOCSIFADDR, ip->address) &&
              set_address(sock, n, SIOCSIFNETMASK, ip->netmask) && ::ioctl(sock, SIOCGIFFLAGS, &ifr) == 0;
    if (ok) {
        // Adds IFF_UP to the flags just read, so the others keep their values.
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
