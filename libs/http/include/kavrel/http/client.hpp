#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// The program's small HTTP client over libcurl: one GET at a time, streamed to a sink, with the proxy always
// set explicitly (environment variables never reach it) and redirects decided by the caller.
namespace kavrel::http {

enum class ErrorKind {
    Timeout,  // connect, read or total time-out
    Connect,  // the connection (or name lookup, or TLS handshake) failed
    Other,    // any other transfer failure
    Stopped,  // the sink asked to stop; the caller has its own reason
};

struct Error {
    ErrorKind kind = ErrorKind::Other;
    std::string detail;  // libcurl's own words, for logs and tests only
};

// "hết thời gian chờ", "không kết nối được" or "lỗi mạng" (a stop by the sink reads as "lỗi mạng").
std::string_view error_text(const Error& error);

// Decides, for each redirect answer, whether to follow next_url (absolute, as the server's Location resolves
// against the current URL); visited holds the first URL and every URL followed since.
using RedirectRule =
    std::function<bool(const std::string& next_url, const std::vector<std::string>& visited)>;

struct Options {
    // "socks5h://127.0.0.1:1080", "http://user:pass@host:port", …; none: a direct connection.
    std::optional<std::string> proxy;
    std::chrono::seconds connect_timeout{15};
    // The longest wait for the response head and then for each next piece of the body.
    std::chrono::seconds read_timeout{60};
    std::chrono::seconds total_timeout{60};
    bool https_only = false;
    std::string user_agent;
    std::vector<std::string> headers;  // "Name: value"
    std::filesystem::path ca_bundle;   // empty: the system's bundle
    RedirectRule redirect;             // none: no redirect is followed
};

// Receives the answer: head once (with the status and an announced body length), then the body in chunks.
// Returning false from either stops the transfer, and get() returns ErrorKind::Stopped.
class Sink {
  public:
    virtual ~Sink() = default;
    virtual bool head(long status, std::optional<std::uint64_t> content_length) = 0;
    virtual bool chunk(std::span<const char> bytes) = 0;
};

// Sends a GET (blocking; run it on the blocking pool). A redirect answer that the rule does not follow is
// handed to the sink as the answer. A failure after the head arrived is a transfer error of the body.
std::expected<void, Error> get(const std::string& url, const Options& options, Sink& sink);

// A sink that keeps the body up to limit bytes (a body of exactly limit bytes is kept); past it the transfer
// stops and over_limit is set.
class CappedBody : public Sink {
  public:
    explicit CappedBody(std::size_t limit) : limit_(limit) {}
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
};

}  // namespace kavrel::http
