#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "kavrel/testkit/testkit.hpp"

// Small traffic probes for the kill-switch tests: sockets made inside a named network namespace, and one
// datagram or connection at a time, so each case shows plainly whether a packet got through.
namespace kavrel::ks_test {

using namespace std::chrono_literals;

// Moves the calling thread into a named network namespace and back when released. Sockets made meanwhile
// stay in that namespace for their whole life.
class InNetNs {
  public:
    explicit InNetNs(const std::string& name);
    ~InNetNs();
    InNetNs(const InNetNs&) = delete;
    InNetNs& operator=(const InNetNs&) = delete;

  private:
    int home_ = -1;
};

// Runs f with the calling thread inside the namespace, as the service runs inside its own.
template <class F>
auto in_ns(const std::string& ns, F f) {
    InNetNs in(ns);
    return f();
}

// An owned file descriptor.
class Fd {
  public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    Fd(Fd&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
    Fd& operator=(Fd&& o) noexcept;
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd();
    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }

  private:
    int fd_ = -1;
};

enum class Proto { tcp, udp };

// Where a probe goes: a numeric address (IPv4 or IPv6) and port.
struct Addr {
    std::string ip;
    std::uint16_t port = 0;
};

// A receiving socket in `ns`: a TCP listener or a UDP socket bound to `at`.
Fd listen_in(const std::string& ns, Proto proto, const Addr& at);

// A sending socket in `ns`, bound to `src_port` when not 0 and to the device `device` when not empty.
Fd sender_in(const std::string& ns, Proto proto, bool v6, std::uint16_t src_port = 0,
             const std::string& device = {});

// Starts the probe from `sender` to `to`: a non-blocking connect for TCP, one datagram for UDP.
void send_probe(const Fd& sender, Proto proto, const Addr& to);

// True when the receiving socket sees the probe (a connection to accept, a datagram) within `wait`. A UDP
// receiver answers each datagram so that the sender can see the way back.
bool received(const Fd& receiver, Proto proto, std::chrono::milliseconds wait, std::string* peer = nullptr);

// True when the sender sees the way back within `wait`: the connection completed, or the answer arrived.
bool answered(const Fd& sender, Proto proto, std::chrono::milliseconds wait);

// Counts the TCP and UDP packets to the watched destination ports that arrive on one interface of a
// namespace, whatever happens to them afterwards: the server side's view of a leak. Other ports (the engine
// closing its own connections, say) are not counted.
class PacketCounter {
  public:
    PacketCounter(const std::string& ns, const std::string& device);
    ~PacketCounter();
    PacketCounter(const PacketCounter&) = delete;
    PacketCounter& operator=(const PacketCounter&) = delete;
    unsigned tcp() const { return tcp_; }
    unsigned udp() const { return udp_; }
    unsigned total() const { return tcp_ + udp_; }
    // Zero counts, and count from now on only packets to these ports.
    void reset(std::vector<std::uint16_t> ports);

  private:
    void loop();
    Fd socket_;
    std::atomic<bool> stop_{false};
    std::atomic<unsigned> tcp_{0}, udp_{0};
    std::mutex mutex_;
    std::vector<std::uint16_t> ports_;
    std::thread thread_;
};

// Polls `ok` until it holds or the deadline passes.
inline bool wait_for(const std::function<bool()>& ok, std::chrono::milliseconds limit) {
    return testkit::wait_for(ok, limit, 20ms);
}

}  // namespace kavrel::ks_test
