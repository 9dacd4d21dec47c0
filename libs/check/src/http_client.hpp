#pragma once

#include <curl/curl.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "kavrel/check/error.hpp"

// The checker's HTTP client: one libcurl handle per probe, so that a second request reuses the first one's
// connection, driven on the probe's own thread and stoppable from any thread at once.
namespace kavrel::check::http {

// Set from any thread to stop the probe: the transfer under way ends at its next wake-up, which the flag
// triggers itself.
class Abort {
  public:
    void trigger();
    bool triggered() const { return flag_.load(); }
    void attach(CURLM* multi);
    void detach();

  private:
    std::atomic<bool> flag_{false};
    std::mutex mu_;
    CURLM* multi_ = nullptr;
};

struct Options {
    std::string proxy;  // a proxy URL; the client never looks at the environment
    std::optional<std::pair<std::string, std::string>> credentials;
    std::chrono::milliseconds timeout{10000};
    bool accept_invalid_proxy_cert = false;
    std::string user_agent;
};

struct Response {
    long status = 0;
    std::string body;                                  // at most the first 65,536 bytes
    std::chrono::steady_clock::duration head_after{};  // from the request until the last response head
};
struct Elapsed {};  // the guard timer (time-out + 500 ms) ran out
struct Aborted {};

using Outcome = std::variant<Response, TransportError, Elapsed, Aborted>;

class Client {
  public:
    // A client that could not be set up says why in error().
    Client(const Options& options, Abort& abort);
    ~Client();
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    bool ok() const { return easy_ != nullptr && error_.empty(); }
    const std::string& error() const { return error_; }

    // One GET of url: redirects followed only to the first URL's host, at most three of them.
    Outcome get(const std::string& url);

  private:
    Outcome perform(const std::string& url, std::chrono::steady_clock::time_point started);

    Abort& abort_;
    std::chrono::milliseconds timeout_;
    CURL* easy_ = nullptr;
    CURLM* multi_ = nullptr;
    std::string error_;
    char errbuf_[CURL_ERROR_SIZE] = {};
    // Per request.
    std::string body_;
    bool body_full_ = false;
    std::chrono::steady_clock::time_point head_at_{};
};

// The host of an absolute URL as libcurl normalises it; empty when the URL does not parse.
std::string url_host(const std::string& url);

// The proxy URL for libcurl, or nothing when it does not parse (a text without a scheme is taken as http).
std::optional<std::string> client_proxy_url(const std::string& text);

}  // namespace kavrel::check::http
