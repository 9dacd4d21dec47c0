#pragma once

#include <sys/types.h>
#include <cstdint>
#include <filesystem>
#include <string>

// Loopback web stand-ins for the outside services (update feed, IP providers, links): a private test CA and
// a small server process answering routes from a JSON file that the test may rewrite between requests.
namespace kavrel::testkit {

// A throwaway certificate authority and a server certificate for 127.0.0.1 and localhost, made with the
// openssl command in dir.
struct TestCa {
    std::filesystem::path ca_cert;  // the bundle a client trusts
    std::filesystem::path server_cert;
    std::filesystem::path server_key;
};
TestCa make_test_ca(const std::filesystem::path& dir);

// tests/standins/http_server.py on 127.0.0.1, HTTPS when given a CA; killed when released.
class WebStandin {
  public:
    // routes: the JSON route list (see the script); it is re-read on every request.
    WebStandin(const std::filesystem::path& dir, const std::string& routes_json, const TestCa* tls = nullptr);
    ~WebStandin();
    WebStandin(const WebStandin&) = delete;
    WebStandin& operator=(const WebStandin&) = delete;

    std::uint16_t port() const { return port_; }
    // "http(s)://127.0.0.1:PORT" followed by target.
    std::string url(const std::string& target) const;
    void set_routes(const std::string& routes_json);
    // The requests seen so far, one JSON line each ({"target":…,"headers":{…}}).
    std::string log() const;

  private:
    std::filesystem::path routes_;
    std::filesystem::path log_;
    std::string scheme_;
    std::uint16_t port_ = 0;
    pid_t pid_ = -1;
};

}  // namespace kavrel::testkit
