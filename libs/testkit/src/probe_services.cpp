/*
 * Answers HTTP on one address as several IP lookup services, a latency check, redirects and a
 * large download, choosing by the start of the request path. Each connection has its own thread in
 * serve, which takes requests one after another and reports the client's own address and a country
 * worked out from it. The threads share the list of paths, guarded by mu_, and the counters of
 * requests in flight. served reads that list, so a test can count what arrived.
 */
#include "kavrel/testkit/probe_services.hpp"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>

#include "kavrel/testkit/sockets.hpp"

namespace kavrel::testkit {
namespace {

std::string response(int status, const std::string& body, const std::string& type = "application/json") {
    std::string reason = status == 200 ? "OK" : status == 204 ? "No Content" : "Status";
    std::string head = "HTTP/1.1 " + std::to_string(status) + " " + reason + "\r\n";
    // A 204 answer has no body, so it carries no type or length and a body passed in is dropped.
    if (status != 204)
        head += "Content-Type: " + type + "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n";
    return head + "\r\n" + (status == 204 ? "" : body);
}

}  // namespace

std::string country_for(const std::string& ip) {
    auto dot = ip.rfind('.');
    int last = dot == std::string::npos ? 0 : std::atoi(ip.c_str() + dot + 1);
    return {static_cast<char>('A' + (last / 26) % 26), static_cast<char>('A' + last % 26)};
}

ProbeServices::ProbeServices(std::string address)
    : address_(std::move(address)), server_(net::listen_on(address_, port_), [this](int fd) { serve(fd); }) {}

ProbeServices::~ProbeServices() = default;

std::size_t ProbeServices::served(const std::string& path_prefix) const {
    std::lock_guard lock(mu_);
    std::size_t n = 0;
    for (const auto& p : paths_) n += p.starts_with(path_prefix) ? 1 : 0;
    return n;
}

void ProbeServices::serve(int fd) {
    const std::string peer = net::peer_address(fd);
    std::string buf;
    // Sleeps in steps of 10 ms, so that a server being destroyed need not wait out a slow answer
    // before it joins this thread.
    auto pause = [this](int ms) {
        for (int waited = 0; waited < ms && !server_.stopping(); waited += 10)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    };
    while (!server_.stopping() && net::read_head(fd, buf)) {
        std::size_t end = buf.find("\r\n\r\n");
        std::string head = buf.substr(0, end);
        buf.erase(0, end + 4);
        std::size_t sp1 = head.find(' ');
        std::size_t sp2 = head.find(' ', sp1 + 1);
        std::string target = head.substr(sp1 + 1, sp2 - sp1 - 1);
        if (target.starts_with("http://")) target = target.substr(target.find('/', 7));
        {
            std::lock_guard lock(mu_);
            paths_.push_back(target);
        }
        std::string out;
        auto provider = [&](Reply reply, const std::string& good) {
            switch (reply) {
                case Reply::Good:
                    return response(200, good);
                case Reply::Failing:
                    return response(503, "busy", "text/plain");
                case Reply::Slow:
                    pause(60000);
                    return response(200, good);
                case Reply::Oversized:
                    return response(200,
                                    "{\"ip\":\"" + peer + "\",\"pad\":\"" + std::string(70000, 'x') + "\"}");
            }
            return response(500, "");
        };
        const std::string cc = country_for(peer);
        int now = ++in_flight_;
        // Raises the maximum without a lock. If another thread stores 4 while this one tries to
        // store 3, the exchange fails, seen becomes 4 and the loop ends with the larger value
        // kept.
        for (int seen = max_in_flight_; now > seen && !max_in_flight_.compare_exchange_weak(seen, now);) {
        }
        pause(delay_ms);
        if (target.starts_with("/hop/")) {
            // A chain of redirects on this host: /hop/N moves to /hop/N-1, /hop/0 to the 204 answer.
            int n = std::atoi(target.c_str() + 5);
            std::string next = n > 0 ? "/hop/" + std::to_string(n - 1) : "/generate_204";
            out = "HTTP/1.1 301 Moved\r\nLocation: " + next + "\r\nContent-Length: 0\r\n\r\n";
        } else if (target.starts_with("/away")) {
            out = "HTTP/1.1 302 Found\r\nLocation: http://localhost:" + std::to_string(port_) +
                  "/generate_204\r\nContent-Length: 0\r\n\r\n";
        } else if (target.starts_with("/big")) {
            out = response(200, std::string(1 << 20, 'b'), "text/plain");
        } else if (target.starts_with("/generate_204")) {
            out = response(latency_status, "");
        } else if (target.starts_with("/json/")) {
            // Must come before the test for /json, which would match these paths as well.
            out = provider(ip_api, "{\"status\":\"success\",\"query\":\"" + peer + "\",\"countryCode\":\"" +
                                       cc + "\",\"country\":\"Land " + cc +
                                       "\",\"city\":\"City\",\"isp\":\"Loop ISP\","
                                       "\"as\":\"AS64500 Loop\",\"hosting\":true}");
        } else if (target.starts_with("/json")) {
            out = provider(ipinfo, "{\"ip\":\"" + peer + "\",\"country\":\"" + cc +
                                       "\",\"city\":\"City\","
                                       "\"org\":\"AS64500 Loop Info\"}");
        } else if (target.starts_with("/?format=json")) {
            out = provider(ipify, "{\"ip\":\"" + peer + "\"}");
        } else {
            out = response(404, "");
        }
        // Counted out before the answer is sent, so a client that asks again after reading it is
        // not counted twice.
        --in_flight_;
        if (server_.stopping() || !net::write_all(fd, out)) break;
    }
}

}  // namespace kavrel::testkit
