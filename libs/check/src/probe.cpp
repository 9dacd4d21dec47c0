/*
 * Probes a proxy in two phases on one HTTP client: two latency requests, of which the faster
 * counts, then the exit-IP providers until one gives a usable answer. direct and via_socks turn a
 * proxy or a local endpoint into client options and hand over to probe; fetch makes each request,
 * and failure_of reads its failure into a CheckError. A failed first latency request fails the
 * check, whereas later only cancellation does. Prober wraps this in work functions run by
 * runtime_.outside, whose stop token is passed down to the resolver wait and the client.
 */
#include "kavrel/check/probe.hpp"

#include <netdb.h>

#include <fmt/format.h>
#include <limits>
#include <memory>
#include <stop_token>
#include <thread>

#include "kavrel/check/providers.hpp"
#include "kavrel/http/client.hpp"
#include "kavrel/http/url.hpp"
#include "kavrel/model/identity.hpp"
#include "kavrel/model/ip.hpp"
#include "kavrel/redact/redact.hpp"
#include "kavrel/sync/cond_var.hpp"
#include "kavrel/sync/guarded.hpp"
#include "kavrel/text/control.hpp"
#include "kavrel/text/trim.hpp"
#include "kavrel/text/utf8.hpp"

namespace kavrel::check {
namespace {

using Clock = std::chrono::steady_clock;

bool is_ip_literal(const std::string& s) {
    return model::ip::parse_v4(s).has_value() || model::ip::parse_v6(s).has_value();
}

// The system resolver on a thread of its own, waited for at most limit; an abandoned lookup ends by itself.
std::optional<CheckError> resolve(const std::string& host, std::uint16_t port,
                                  std::chrono::milliseconds limit, std::stop_token stop) {
    // Held by both the waiter and the detached thread, so a lookup that ends after the waiter has
    // left still has somewhere valid to write.
    struct Shared {
        sync::Guarded<std::optional<bool>> resolved;
        sync::CondVar done;
    };
    auto shared = std::make_shared<Shared>();
    // Detached because getaddrinfo cannot be interrupted. host and port are captured by copy since
    // the thread may outlive the call.
    std::thread([shared, host, port] {
        addrinfo hints{};
        hints.ai_socktype = SOCK_STREAM;
        addrinfo* found = nullptr;
        int rc = ::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found);
        // Only whether the name resolves is kept; the addresses themselves are dropped.
        bool any = rc == 0 && found != nullptr;
        if (found != nullptr) ::freeaddrinfo(found);
        auto resolved = shared->resolved.lock();
        *resolved = any;
        shared->done.notify_all();
    }).detach();
    const auto deadline = Clock::now() + limit;
    auto resolved = shared->resolved.lock();
    // The optional has three states: empty while the lookup runs, false when it found nothing,
    // true when it found an address. Here emptiness is tested, and after the loop the value.
    while (!*resolved) {
        if (stop.stop_requested()) return error::Cancelled{};
        if (Clock::now() >= deadline) return error::Timeout{};
        // A stop request does not notify done, so the 20 ms slice bounds how long it goes
        // unnoticed.
        shared->done.wait_for(resolved, std::chrono::milliseconds(20));
    }
    if (!**resolved) return error::Resolve{};
    return std::nullopt;
}

// One answer of the checker's requests: its status, the first 65,536 bytes of its body and how long its head
// took; or why there was none.
struct Answer {
    long status = 0;
    std::string body;
    Clock::duration head_after{};
};

// The status is not judged here; the callers decide which ones count as success.
std::expected<Answer, http::Error> fetch(http::Client& client, const std::string& url) {
    http::CappedBody body(kBodyLimit, true);
    auto sent = client.get(url, body);
    // A longer body is cut, not refused.
    if (!sent && !(sent.error().kind == http::ErrorKind::Stopped && body.over_limit))
        return std::unexpected(std::move(sent.error()));
    return Answer{body.status, std::move(body.body), client.head_after()};
}

// A failed request as the checker reads it; libcurl's failures by their codes and words.
CheckError failure_of(const http::Error& e, const ProbeSecrets& secrets) {
    if (e.kind == http::ErrorKind::Cancelled) return error::Cancelled{};
    if (e.code == 0 && e.kind == http::ErrorKind::Timeout) return error::Timeout{};  // the client's guard
    // Code 0 means libcurl reported no failure. classify_transport_error would put the text of
    // CURLE_OK in front of the detail, so the detail is used alone.
    if (e.code == 0) return error::Protocol{redact::redact_with_urls(e.detail, secrets)};
    return classify_transport_error(
        TransportError{e.code, e.detail, e.proxy_error, e.connect_code, e.os_errno}, secrets);
}

// The exit-IP phase: the providers in order, the first useful answer wins; otherwise the last error.
std::expected<ExitFields, CheckError> exit_ip_phase(http::Client& client, const NetConfig& config,
                                                    const ProbeSecrets& secrets) {
    // Stays as it is when the provider list is empty; the result is then a Protocol error whose
    // reason is blank.
    CheckError last = error::Protocol{};
    for (const auto& provider : config.providers) {
        const std::string_view name = display_name(provider.kind);
        auto answer = fetch(client, provider.url);
        std::expected<ExitFields, CheckError> got;
        if (!answer) {
            got = std::unexpected(failure_of(answer.error(), secrets));
            // Cancellation ends the phase at once, while other failures move on to the next
            // provider.
            if (std::holds_alternative<error::Cancelled>(got.error())) return got;
        } else if (answer->status >= 200 && answer->status <= 299) {
            got = read_provider_reply(provider.kind, answer->body);
        } else if (answer->status == 407) {
            got = std::unexpected(CheckError(error::Auth{}));
        } else {
            got = std::unexpected(
                CheckError(error::Protocol{fmt::format(fmt::runtime(kHttpStatus), name, answer->status)}));
        }
        if (got) return got;
        last = std::move(got.error());
    }
    // Only a Protocol error is wrapped in the "no exit IP" sentence; Timeout, Auth and the rest
    // are returned unchanged, so the caller still sees their kind. If the last provider answered
    // 503, its HTTP status sentence becomes the reason inside the wrapper.
    if (auto* p = std::get_if<error::Protocol>(&last)) {
        return std::unexpected(CheckError(error::Protocol{fmt::format(fmt::runtime(kNoExitIp), p->text)}));
    }
    return std::unexpected(std::move(last));
}

// Redirects are followed only to the first URL's host, at most three of them.
bool same_host_redirect(const std::string& next, const std::vector<std::string>& visited) {
    // visited must hold at least the first URL. An empty host is refused, since two URLs that do
    // not parse would otherwise compare as the same host.
    const std::string first = http::url_host(visited.front());
    return visited.size() <= 3 && !first.empty() && http::url_host(next) == first;
}

ProbeReport probe(http::Options options, const NetConfig& config, const ProbeSecrets& secrets,
                  std::stop_token stop) {
    options.stop = std::move(stop);
    options.connect_timeout = config.timeout;
    options.read_timeout = config.timeout;
    options.total_timeout = config.timeout;
    options.user_agent = config.user_agent;
    options.redirect = same_host_redirect;
    http::Client client(std::move(options));
    std::optional<Clock::duration> best;
    // Both requests use the same client, and the smaller head time wins: 180 ms then 60 ms gives
    // 60. If the second request fails, the 180 ms of the first stands.
    for (int attempt = 1; attempt <= 2; ++attempt) {
        auto answer = fetch(client, config.latency_url);
        std::optional<CheckError> failure;
        if (!answer) {
            failure = failure_of(answer.error(), secrets);
            if (std::holds_alternative<error::Cancelled>(*failure)) return failed(error::Cancelled{});
        } else if (answer->status == 200 || answer->status == 204) {
            if (!best || answer->head_after < *best) best = answer->head_after;
        } else if (answer->status == 407) {
            failure = error::Auth{};
        } else {
            failure = error::Protocol{fmt::format(fmt::runtime(kLatencyStatus), answer->status)};
        }
        // Only the first attempt's failure is final. Getting past it means best has been set,
        // which the dereference after the loop relies on.
        if (failure && attempt == 1) return failed(std::move(*failure));
    }
    ProbeReport report;
    report.alive = true;
    report.latency_ms = latency_ms(*best);
    auto fields = exit_ip_phase(client, config, secrets);
    // A cancelled run reports nothing but Cancelled, even though the latency is already known.
    if (!fields && std::holds_alternative<error::Cancelled>(fields.error()))
        return failed(error::Cancelled{});
    if (fields) {
        report.exit_ip = fields->exit_ip;
        report.country_code = fields->country_code;
        report.country = fields->country;
        report.city = fields->city;
        report.org = fields->org;
        report.hosting = fields->hosting;
    } else {
        // The report stays alive with its latency; the error only explains why the exit fields are
        // absent.
        report.error = std::move(fields.error());
    }
    return report;
}

ProbeReport direct(const model::Proxy& proxy, const NetConfig& config, std::stop_token stop) {
    const auto* h = std::get_if<model::protocol::Http>(&proxy.protocol);
    const auto* s = std::get_if<model::protocol::Socks5>(&proxy.protocol);
    if (h == nullptr && s == nullptr) return failed(error::NeedsCore{});
    // From here exactly one of h and s is set, so testing h is enough to choose between them.
    const auto& username = h != nullptr ? h->username : s->username;
    const auto& password = h != nullptr ? h->password : s->password;
    const ProbeSecrets secrets = direct_secrets(proxy.protocol);
    // Done before the name reaches the resolver or the URL below, where a character such as @ or /
    // would change how the URL is split.
    if (!valid_server(proxy.server, proxy.port)) return failed(error::Protocol{std::string(kBadServer)});
    // Looking the name up first lets a bad host name be reported as Resolve before any request is
    // made. The wait has its own config.timeout, apart from the time the requests take.
    if (!is_ip_literal(proxy.server)) {
        if (auto e = resolve(proxy.server, proxy.port, config.timeout, stop)) return failed(std::move(*e));
    }
    const bool tls = h != nullptr && h->tls.has_value();
    // With socks5h the proxy resolves the target's name, not this machine.
    const std::string scheme = tls ? "https" : (h != nullptr ? "http" : "socks5h");
    auto url = http::proxy_url(scheme + "://" + model::address(proxy));
    if (!url) return failed(error::Protocol{std::string(kBadServer)});
    http::Options options;
    options.proxy = *url;
    // A password without a user name is still sent, with an empty name; an empty user name alone
    // counts as no credentials.
    if ((username && !username->empty()) || password)
        options.proxy_credentials = {username.value_or(""), password.value_or("")};
    options.accept_invalid_proxy_cert = tls && h->tls->insecure;
    return probe(std::move(options), config, secrets, std::move(stop));
}

ProbeReport via_socks(const asio::ip::tcp::endpoint& local, const NetConfig& config, std::stop_token stop) {
    // An IPv6 address needs brackets, or its colons would run into the port: ::1 with port 1080
    // becomes [::1]:1080.
    std::string address =
        local.address().is_v6() ? "[" + local.address().to_string() + "]" : local.address().to_string();
    auto url = http::proxy_url("socks5h://" + address + ":" + std::to_string(local.port()));
    if (!url) return failed(error::Protocol{std::string(kBadLocalSocks)});
    http::Options options;
    options.proxy = *url;
    // No credentials are set for the local inbound, so there are no secrets to mask.
    return probe(std::move(options), config, {}, std::move(stop));
}

}  // namespace

ProbeSecrets direct_secrets(const model::Protocol& protocol) {
    // The proxy's secrets as every masking takes them: what the client sends for an HTTP proxy's Basic
    // credentials among them.
    return redact::secrets(protocol);
}

bool valid_server(const std::string& server, std::uint16_t port) {
    // The length is counted in bytes, so a name with non-ASCII letters reaches the limit with
    // fewer characters.
    if (port == 0 || server.empty() || server.size() > 253) return false;
    for (std::size_t i = 0; i < server.size();) {
        auto c = text::decode_utf8(server, i);
        if (!c) return false;
        char32_t cp = c->cp;
        if (text::is_white_space(cp) || text::is_control(cp)) return false;
        // The range test must come before the cast: U+0140 cut to one byte would be 0x40, which is
        // @. A colon is not in the list, so IPv6 literals pass.
        if (cp < 0x80 && std::string_view("@/\\?#[]%").find(static_cast<char>(cp)) != std::string_view::npos)
            return false;
        i += c->len;
    }
    return true;
}

std::uint32_t latency_ms(Clock::duration elapsed) {
    // The cast drops the fraction: 12.9 ms becomes 12.
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count();
    // Must come before the unsigned comparison, where a negative count would look huge and
    // saturate.
    if (ms < 0) return 0;
    if (static_cast<unsigned long long>(ms) > std::numeric_limits<std::uint32_t>::max())
        return std::numeric_limits<std::uint32_t>::max();
    return static_cast<std::uint32_t>(ms);
}

asio::awaitable<ProbeReport> Prober::check_direct(model::Proxy proxy) const {
    // The work function owns copies of the proxy and the configuration, so it reads neither the
    // caller's objects nor config_ while it runs on another thread.
    auto work = [proxy = std::move(proxy), config = config_](std::stop_token stop) {
        return direct(proxy, config, std::move(stop));
    };
    return runtime_.outside(std::move(work));
}

asio::awaitable<ProbeReport> Prober::check_via_socks(asio::ip::tcp::endpoint local) const {
    auto work = [local, config = config_](std::stop_token stop) {
        return via_socks(local, config, std::move(stop));
    };
    return runtime_.outside(std::move(work));
}

}  // namespace kavrel::check
