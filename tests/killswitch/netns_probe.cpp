/*
 * Opens sockets inside named network namespaces, sends small TCP and UDP probes between them and
 * tells whether they arrived and were answered, while a background thread can count the packets
 * coming in on one interface. A thread enters a namespace only to create a socket; the socket
 * stays bound to that namespace, so the returned Fd works after the thread is back. The receiver
 * has to be listening before the probe is sent. For UDP, received also sends the reply that
 * answered waits for, so it must be called first; for TCP the kernel completes the handshake by
 * itself.
 */
#include "netns_probe.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/if_packet.h>
#include <net/ethernet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <system_error>

namespace kavrel::ks_test {

namespace {

// Reads errno, so it has to follow the failed call before another call can overwrite it.
[[noreturn]] void fail(const char* what) {
    throw std::system_error(errno, std::generic_category(), what);
}

bool is_v6(const std::string& ip) {
    return ip.find(':') != std::string::npos;
}

// Accepts numeric addresses only and throws on others. A colon selects IPv6, and len is set to the
// size of the chosen family's structure, which bind and connect expect.
sockaddr_storage to_sockaddr(const Addr& a, socklen_t& len) {
    sockaddr_storage ss{};
    if (is_v6(a.ip)) {
        auto* s6 = reinterpret_cast<sockaddr_in6*>(&ss);
        s6->sin6_family = AF_INET6;
        s6->sin6_port = htons(a.port);
        if (inet_pton(AF_INET6, a.ip.c_str(), &s6->sin6_addr) != 1) throw std::invalid_argument(a.ip);
        len = sizeof(sockaddr_in6);
    } else {
        auto* s4 = reinterpret_cast<sockaddr_in*>(&ss);
        s4->sin_family = AF_INET;
        s4->sin_port = htons(a.port);
        if (inet_pton(AF_INET, a.ip.c_str(), &s4->sin_addr) != 1) throw std::invalid_argument(a.ip);
        len = sizeof(sockaddr_in);
    }
    return ss;
}

int sock_type(Proto p) {
    return p == Proto::tcp ? SOCK_STREAM : SOCK_DGRAM;
}

// On a listening socket this means a connection is waiting to be accepted. A timeout and a poll
// error both count as not readable.
bool readable(int fd, std::chrono::milliseconds wait) {
    pollfd p{fd, POLLIN, 0};
    return poll(&p, 1, static_cast<int>(wait.count())) == 1 && (p.revents & POLLIN);
}

}  // namespace

InNetNs::InNetNs(const std::string& name) {
    // Network namespaces belong to threads, so the handle is taken from thread-self; it must be
    // opened before setns, or it would point at the target and the destructor could not lead back.
    home_ = open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
    if (home_ < 0) fail("open own netns");
    int target = open(("/run/netns/" + name).c_str(), O_RDONLY | O_CLOEXEC);
    if (target < 0) fail("open netns");
    int r = setns(target, CLONE_NEWNET);
    close(target);
    if (r != 0) fail("setns");
}

InNetNs::~InNetNs() {
    setns(home_, CLONE_NEWNET);
    close(home_);
}

// Closes the descriptor held so far and leaves the source at -1, so its destructor closes nothing.
// Without the self-check, assigning an object to itself would close its own descriptor.
Fd& Fd::operator=(Fd&& o) noexcept {
    if (this != &o) {
        if (fd_ >= 0) close(fd_);
        fd_ = o.fd_;
        o.fd_ = -1;
    }
    return *this;
}

Fd::~Fd() {
    if (fd_ >= 0) close(fd_);
}

Fd listen_in(const std::string& ns, Proto proto, const Addr& at) {
    InNetNs in(ns);
    Fd fd(socket(is_v6(at.ip) ? AF_INET6 : AF_INET, sock_type(proto) | SOCK_CLOEXEC, 0));
    if (!fd) fail("socket");
    int one = 1;
    setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    // Addresses may still be tentative right after they were added.
    setsockopt(fd.get(), SOL_IP, IP_FREEBIND, &one, sizeof one);
    socklen_t len = 0;
    auto ss = to_sockaddr(at, len);
    if (bind(fd.get(), reinterpret_cast<sockaddr*>(&ss), len) != 0) fail("bind");
    if (proto == Proto::tcp && listen(fd.get(), 16) != 0) fail("listen");
    return fd;
}

Fd sender_in(const std::string& ns, Proto proto, bool v6, std::uint16_t src_port, const std::string& device) {
    InNetNs in(ns);
    // Non-blocking, so that connect returns at once even when the switch drops the SYN.
    Fd fd(socket(v6 ? AF_INET6 : AF_INET, sock_type(proto) | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!fd) fail("socket");
    int one = 1;
    setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    // Binding to a device makes traffic leave by it whatever the routes say, which is how a test
    // plays a program that skips the TUN interface.
    if (!device.empty() && setsockopt(fd.get(), SOL_SOCKET, SO_BINDTODEVICE, device.c_str(),
                                      static_cast<socklen_t>(device.size())) != 0)
        fail("SO_BINDTODEVICE");
    if (src_port != 0) {
        socklen_t len = 0;
        auto ss = to_sockaddr({v6 ? "::" : "0.0.0.0", src_port}, len);
        if (bind(fd.get(), reinterpret_cast<sockaddr*>(&ss), len) != 0) fail("bind source port");
    }
    return fd;
}

void send_probe(const Fd& sender, Proto proto, const Addr& to) {
    socklen_t len = 0;
    auto ss = to_sockaddr(to, len);
    if (proto == Proto::tcp) {
        connect(sender.get(), reinterpret_cast<sockaddr*>(&ss), len);  // completes later, or never
    } else {
        // A dropped datagram shows as EPERM; that is the outcome under test, not an error of the probe.
        sendto(sender.get(), "probe", 5, 0, reinterpret_cast<sockaddr*>(&ss), len);
    }
}

// Takes one connection or one datagram. An accepted connection is closed again on return; a
// datagram is answered to its source address. If peer is given, it receives the sender's address
// as text.
bool received(const Fd& receiver, Proto proto, std::chrono::milliseconds wait, std::string* peer) {
    if (!readable(receiver.get(), wait)) return false;
    sockaddr_storage from{};
    socklen_t len = sizeof from;
    if (proto == Proto::tcp) {
        Fd conn(accept4(receiver.get(), reinterpret_cast<sockaddr*>(&from), &len, SOCK_CLOEXEC));
        if (!conn) return false;
    } else {
        char buf[64];
        ssize_t n = recvfrom(receiver.get(), buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &len);
        if (n < 0) return false;
        sendto(receiver.get(), "answer", 6, 0, reinterpret_cast<sockaddr*>(&from), len);
    }
    if (peer) {
        char text[INET6_ADDRSTRLEN] = {};
        if (from.ss_family == AF_INET)
            inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(&from)->sin_addr, text, sizeof text);
        else
            inet_ntop(AF_INET6, &reinterpret_cast<sockaddr_in6*>(&from)->sin6_addr, text, sizeof text);
        *peer = text;
    }
    return true;
}

bool answered(const Fd& sender, Proto proto, std::chrono::milliseconds wait) {
    if (proto == Proto::tcp) {
        // Poll also wakes when the connection attempt fails, so SO_ERROR decides: 0 means the
        // handshake completed, while a refused connection leaves an error there and gives false.
        pollfd p{sender.get(), POLLOUT, 0};
        if (poll(&p, 1, static_cast<int>(wait.count())) != 1) return false;
        int err = 0;
        socklen_t len = sizeof err;
        getsockopt(sender.get(), SOL_SOCKET, SO_ERROR, &err, &len);
        return err == 0;
    }
    if (!readable(sender.get(), wait)) return false;
    char buf[64];
    return recv(sender.get(), buf, sizeof buf, 0) > 0;
}

PacketCounter::PacketCounter(const std::string& ns, const std::string& device) {
    {
        InNetNs in(ns);
        // SOCK_DGRAM on a packet socket strips the link-layer header, so the buffers in loop start
        // at the IP header.
        socket_ = Fd(socket(AF_PACKET, SOCK_DGRAM | SOCK_CLOEXEC, htons(ETH_P_ALL)));
        if (!socket_) fail("packet socket");
        sockaddr_ll ll{};
        ll.sll_family = AF_PACKET;
        ll.sll_protocol = htons(ETH_P_ALL);
        ll.sll_ifindex = static_cast<int>(if_nametoindex(device.c_str()));
        if (ll.sll_ifindex == 0) fail("if_nametoindex");
        if (bind(socket_.get(), reinterpret_cast<sockaddr*>(&ll), sizeof ll) != 0) fail("bind packet socket");
    }
    // Started last, when the socket is bound; the thread reads it without entering the namespace.
    thread_ = std::thread([this] { loop(); });
}

PacketCounter::~PacketCounter() {
    // The loop checks this flag between polls of 20 ms, so the join is short even when no packet
    // arrives.
    stop_ = true;
    thread_.join();
}

void PacketCounter::reset(std::vector<std::uint16_t> ports) {
    std::lock_guard lock(mutex_);
    ports_ = std::move(ports);
    tcp_ = 0;
    udp_ = 0;
}

void PacketCounter::loop() {
    unsigned char buf[2048];
    while (!stop_) {
        if (!readable(socket_.get(), 20ms)) continue;
        sockaddr_ll from{};
        socklen_t len = sizeof from;
        ssize_t n = recvfrom(socket_.get(), buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &len);
        // Packet sockets also see what the interface sends; skipping that keeps the server's own
        // replies out of the count.
        if (n <= 0 || from.sll_pkttype == PACKET_OUTGOING) continue;
        // The first header byte's version tells where the protocol number is; IPv6 extension headers do
        // not occur in these tests.
        int l4 = -1;
        std::size_t header = 0;
        if (n >= 20 && (buf[0] >> 4) == 4) {
            l4 = buf[9];
            // The low half of the first byte is the header length in 32-bit words: 0x45 is version
            // 4 with 5 words, so the ports start at byte 20.
            header = static_cast<std::size_t>(buf[0] & 0x0f) * 4;
        } else if (n >= 40 && (buf[0] >> 4) == 6) {
            l4 = buf[6];
            header = 40;
        }
        // TCP and UDP both begin with two bytes of source port and two of destination port, so
        // four bytes past the IP header suffice. Anything that is neither IPv4 nor IPv6 still has
        // l4 at -1 and is dropped here.
        if ((l4 != IPPROTO_TCP && l4 != IPPROTO_UDP) || static_cast<std::size_t>(n) < header + 4) continue;
        // The port is in network byte order: bytes 0x1f and 0xa5 give 0x1fa5, which is 8101.
        const std::uint16_t dport = static_cast<std::uint16_t>(buf[header + 2] << 8 | buf[header + 3]);
        {
            std::lock_guard lock(mutex_);
            if (std::find(ports_.begin(), ports_.end(), dport) == ports_.end()) continue;
        }
        // Counts packets, not probes: a retransmitted SYN counts again, so the total can exceed
        // the number of probes sent.
        if (l4 == IPPROTO_TCP) ++tcp_;
        if (l4 == IPPROTO_UDP) ++udp_;
    }
}

}  // namespace kavrel::ks_test
