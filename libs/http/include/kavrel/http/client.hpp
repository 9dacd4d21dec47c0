#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// The program's HTTP client over libcurl: GETs streamed to a sink, with the proxy always set explicitly
// (environment variables never reach it), redirects decided by the caller, and a stop from any thread.
namespace kavrel::http {

enum class ErrorKind {
    Timeout,    // connect, read or total time-out
    Connect,    // the connection (or name lookup, or TLS handshake) failed
    Other,      // any other transfer failure
    Stopped,    // the sink asked to stop; the caller has its own reason
    Cancelled,  // a stop was requested through Options::stop
};

struct Error {
    ErrorKind kind = ErrorKind::Other;
    std::string detail;  // libcurl's own words (its detailed message where it gave one)
    // libcurl's own figures, for callers that tell failures apart more finely than kind does; all 0 for a
    // failure of the client itself (its guard timer, a cancellation, a set-up failure).
    int code = 0;           // CURLcode
    long proxy_error = 0;   // CURLproxycode: why the proxy hand-shake failed (a SOCKS reply, bad credentials)
    long connect_code = 0;  // the HTTP proxy's answer to CONNECT
    int os_errno = 0;       // the system's error of the failed connection
};

// "hết thời gian chờ", "không kết nối được" or "lỗi mạng" (a stop by the sink reads as "lỗi mạng").
std::string_view error_text(const Error& error);

// Decides, for each redirect answer, whether to follow next_url (absolute, as the server's Location resolves
// against the current URL); visited holds the first URL and every URL followed since.
using RedirectRule =
    std::function<bool(const std::string& next_url, const std::vector<std::string>& visited)>;

struct Options {
    // "socks5h://127.0.0.1:1080", "http://host:port", "https://…"; none: a direct connection.
    std::optional<std::string> proxy;
    // The proxy's user name and password, sent as Basic (HTTP) or user/password (SOCKS5) authentication.
    std::optional<std::pair<std::string, std::string>> proxy_credentials;
    bool accept_invalid_proxy_cert = false;  // an HTTPS proxy's certificate only; the target's is checked
    std::chrono::milliseconds connect_timeout{15000};
    // The longest wait for the response head and then for each next piece of the body (whole seconds).
    std::chrono::milliseconds read_timeout{60000};
    // The whole request, redirects each counted afresh.
    std::chrono::milliseconds total_timeout{60000};
    bool https_only = false;
    std::string user_agent;
    std::vector<std::string> headers;  // "Name: value"
    std::filesystem::path ca_bundle;   // empty: the system's bundle
    RedirectRule redirect;             // none: no redirect is followed
    // A stop requested from any thread ends the request under way at once (it is woken) and every later
    // one, with ErrorKind::Cancelled. Neither waits for a name lookup still running: the lookup is left to
    // end by itself.
    std::stop_token stop;
};

// Receives the answer: head once (with the status and an announced body length), then the body in chunks.
// Returning false from either stops the transfer, and get() returns ErrorKind::Stopped.
class Sink {
  public:
    virtual ~Sink() = default;
    virtual bool head(long status, std::optional<std::uint64_t> content_length) = 0;
    virtual bool chunk(std::span<const char> bytes) = 0;
};

// A sink that keeps the body up to limit bytes (a body of exactly limit bytes is kept); past it the transfer
// stops and over_limit is set. With keep_prefix the body then holds the first limit bytes, else what came
// before the chunk that crossed the limit.
class CappedBody : public Sink {
  public:
    explicit CappedBody(std::size_t limit, bool keep_prefix = false)
        : limit_(limit), keep_prefix_(keep_prefix) {}
    bool head(long s, std::optional<std::uint64_t>) override {
        status = s;
        return true;
    }
    bool chunk(std::span<const char> bytes) override;

    long status = 0;
    std::string body;
    bool over_limit = false;

  private:
    std::size_t limit_;
    bool keep_prefix_;
};

// A client for a few requests in a row, one at a time, on the caller's thread (run it on the blocking pool
// or a thread of its own). Later requests reuse the connections of earlier ones.
class Client {
  public:
    explicit Client(Options options);
    ~Client();
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    // Sends a GET. A redirect answer that the rule does not follow is handed to the sink as the answer. A
    // failure after the head arrived is a transfer error of the body.
    std::expected<void, Error> get(const std::string& url, Sink& sink);

    // For the last get(): from its start until the head of its final answer had arrived (until its end when
    // no head came).
    std::chrono::steady_clock::duration head_after() const { return head_after_; }

  private:
    struct Handles;
    std::expected<void, Error> perform(const std::string& url, Sink& sink, bool& follow, std::string& next,
                                       const std::vector<std::string>& visited);

    Options options_;
    std::unique_ptr<Handles> handles_;
    std::chrono::steady_clock::time_point head_at_{};
    std::chrono::steady_clock::duration head_after_{};
};

// Sends one GET with a client of its own (blocking).
std::expected<void, Error> get(const std::string& url, const Options& options, Sink& sink);

}  // namespace kavrel::http
