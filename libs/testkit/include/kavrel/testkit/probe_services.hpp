#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "kavrel/testkit/threaded_server.hpp"

// Stand-ins on loopback for the outside web services the checker asks: the connectivity check and the three
// exit-IP services, all on one HTTP server. The exit-IP replies name the address the request came from, so a
// reply proves which way it went.
namespace kavrel::testkit {

enum class Reply {
    Good,       // a useful answer
    Failing,    // 503
    Slow,       // answers only after a minute
    Oversized,  // a JSON object longer than 65,536 bytes
};

// The country code the stand-ins give for an address: two letters derived from its last byte.
std::string country_for(const std::string& ip);

class ProbeServices {
  public:
    // Listens on address (an IPv4 address of this network namespace).
    explicit ProbeServices(std::string address = "127.0.0.1");
    ~ProbeServices();
    ProbeServices(const ProbeServices&) = delete;
    ProbeServices& operator=(const ProbeServices&) = delete;

    std::uint16_t port() const { return port_; }
    std::string base() const { return "http://" + address_ + ":" + std::to_string(port_); }
    std::string latency_url() const { return base() + "/generate_204"; }
    std::string ip_api_url() const {
        return base() + "/json/?fields=status,message,country,countryCode,city,isp,org,as,hosting,query";
    }
    std::string ipinfo_url() const { return base() + "/json"; }
    std::string ipify_url() const { return base() + "/?format=json"; }

    // Also served: /hop/N (N same-host redirects before the 204), /away (a redirect to "localhost"), /big
    // (200 with 1 MiB).
    // Behaviour, changeable at any time.
    std::atomic<int> latency_status{204};
    std::atomic<int> delay_ms{0};  // before every answer
    std::atomic<Reply> ip_api{Reply::Good};
    std::atomic<Reply> ipinfo{Reply::Good};
    std::atomic<Reply> ipify{Reply::Good};

    // The most requests that were being answered at once.
    int max_in_flight() const { return max_in_flight_; }
    // Requests served so far, by path.
    std::size_t served(const std::string& path_prefix) const;

  private:
    void serve(int fd);

    std::string address_;
    std::uint16_t port_ = 0;
    std::atomic<int> in_flight_{0};
    std::atomic<int> max_in_flight_{0};
    mutable std::mutex mu_;
    std::vector<std::string> paths_;
    ThreadedServer server_;  // last: its threads end before the members they use
};

}  // namespace kavrel::testkit
