/*
 * Runs GET requests through one proxy on a single easy handle, driven by a multi handle so that
 * another thread can cut the wait short. The constructor sets the options shared by all requests;
 * get follows redirects itself and calls perform once per hop; perform loops until the transfer
 * ends, the Abort is triggered or the guard time passes, and turns that end into an Outcome. The
 * curl callbacks write into body_ and head_at_, which perform resets for each request. The Abort
 * must outlive the Client, which attaches its multi handle to it and detaches it on destruction.
 */
#include "http_client.hpp"

#include <algorithm>

#include "kavrel/check/providers.hpp"

namespace kavrel::check::http {
namespace {

// Added to libcurl's own time-out so that libcurl normally reports it first, with its error
// details. With a time-out of 10,000 ms the loop gives up by itself at 10,500 ms.
constexpr auto kGuardMargin = std::chrono::milliseconds(500);
constexpr std::size_t kMaxRedirects = 3;

void global_init() {
    // Initialisation of a local static is thread-safe, so clients built at the same time on
    // several threads still cause a single curl_global_init.
    static const bool done = [] {
        curl_global_init(CURL_GLOBAL_DEFAULT);
        return true;
    }();
    (void)done;
}

struct Url {
    explicit Url(const std::string& text) : h(curl_url()) {
        // The flag lets URLs parse whose scheme libcurl cannot transfer itself, as a proxy's may
        // be.
        ok = h != nullptr &&
             curl_url_set(h, CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK;
    }
    ~Url() { curl_url_cleanup(h); }
    CURLU* h;
    bool ok = false;
};

}  // namespace

void Abort::trigger() {
    // The flag is set before the handle is looked at: a trigger that comes before attach wakes
    // nothing, but perform still sees the flag on its first turn. The mutex keeps detach from
    // returning while the wake-up is using the handle.
    flag_ = true;
    std::lock_guard lock(mu_);
    if (multi_ != nullptr) curl_multi_wakeup(multi_);
}

void Abort::attach(CURLM* multi) {
    std::lock_guard lock(mu_);
    multi_ = multi;
}

void Abort::detach() {
    std::lock_guard lock(mu_);
    multi_ = nullptr;
}

std::string url_host(const std::string& url) {
    Url u(url);
    if (!u.ok) return {};
    char* host = nullptr;
    if (curl_url_get(u.h, CURLUPART_HOST, &host, 0) != CURLUE_OK || host == nullptr) return {};
    std::string out = host;
    curl_free(host);
    return out;
}

std::optional<std::string> client_proxy_url(const std::string& text) {
    if (Url(text).ok) return text;
    std::string with_scheme = "http://" + text;
    // A text that already has "://" gets no second scheme; if it did not parse as it stands, it is
    // refused.
    if (text.find("://") == std::string::npos && Url(with_scheme).ok) return with_scheme;
    return std::nullopt;
}

Client::Client(const Options& options, Abort& abort) : abort_(abort), timeout_(options.timeout) {
    global_init();
    easy_ = curl_easy_init();
    multi_ = curl_multi_init();
    if (easy_ == nullptr || multi_ == nullptr) {
        error_ = "không tạo được HTTP client";
        return;
    }
    // The first option that fails fills error_ and turns the later calls into no-ops, so error()
    // names the first cause.
    auto set = [&](CURLoption o, auto v) {
        if (error_.empty()) {
            CURLcode c = curl_easy_setopt(easy_, o, v);
            if (c != CURLE_OK) error_ = curl_easy_strerror(c);
        }
    };
    set(CURLOPT_NOSIGNAL, 1L);
    set(CURLOPT_ERRORBUFFER, errbuf_);
    set(CURLOPT_PROTOCOLS_STR, "http,https");
    set(CURLOPT_FOLLOWLOCATION, 0L);
    set(CURLOPT_TIMEOUT_MS, static_cast<long>(options.timeout.count()));
    set(CURLOPT_USERAGENT, options.user_agent.c_str());
    // Always this proxy, for every host: neither the environment nor its exceptions apply.
    set(CURLOPT_PROXY, options.proxy.c_str());
    set(CURLOPT_NOPROXY, "");
    set(CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    // Passed as separate options rather than inside the proxy URL, so special characters need no
    // percent-encoding.
    if (options.credentials) {
        set(CURLOPT_PROXYUSERNAME, options.credentials->first.c_str());
        set(CURLOPT_PROXYPASSWORD, options.credentials->second.c_str());
        set(CURLOPT_PROXYAUTH, static_cast<long>(CURLAUTH_BASIC));
    }
    // Concerns the TLS connection to the proxy only; the target's certificate is still verified by
    // libcurl's default.
    if (options.accept_invalid_proxy_cert) {
        set(CURLOPT_PROXY_SSL_VERIFYPEER, 0L);
        set(CURLOPT_PROXY_SSL_VERIFYHOST, 0L);
    }
    set(CURLOPT_WRITEDATA, this);
    set(
        CURLOPT_WRITEFUNCTION, +[](char* data, size_t, size_t n, void* self) -> size_t {
            auto* c = static_cast<Client*>(self);
            // body_ never exceeds the limit, so this cannot wrap. With 60,000 bytes held and
            // 10,000 arriving, room is 5,536: that much is kept, and returning 0 makes libcurl end
            // with CURLE_WRITE_ERROR, which perform accepts because body_full_ is set.
            std::size_t room = kBodyLimit - c->body_.size();
            c->body_.append(data, std::min(room, n));
            if (c->body_.size() >= kBodyLimit) {
                c->body_full_ = true;
                return 0;  // enough: the rest is not read
            }
            return n;
        });
    set(CURLOPT_HEADERDATA, this);
    set(
        CURLOPT_HEADERFUNCTION, +[](char* data, size_t, size_t n, void* self) -> size_t {
            std::string_view line(data, n);
            // A blank line closes a response head. A later head overwrites the time, so an interim
            // 1xx head does not count.
            if (line == "\r\n" || line == "\n")
                static_cast<Client*>(self)->head_at_ = std::chrono::steady_clock::now();
            return n;
        });
    if (error_.empty()) abort_.attach(multi_);
}

Client::~Client() {
    // Must come before the multi handle is freed, or a trigger from another thread could wake a
    // dead handle.
    abort_.detach();
    if (multi_ != nullptr) curl_multi_cleanup(multi_);
    if (easy_ != nullptr) curl_easy_cleanup(easy_);
}

Outcome Client::perform(const std::string& url, std::chrono::steady_clock::time_point started) {
    body_.clear();
    body_full_ = false;
    head_at_ = {};
    errbuf_[0] = 0;
    curl_easy_setopt(easy_, CURLOPT_URL, url.c_str());
    // Taken anew for each hop, so a chain of redirects is not bound by one deadline.
    const auto deadline = std::chrono::steady_clock::now() + timeout_ + kGuardMargin;
    curl_multi_add_handle(multi_, easy_);
    Outcome outcome = Elapsed{};
    bool finished = false;
    for (;;) {
        int running = 0;
        curl_multi_perform(multi_, &running);
        // Tested before the abort flag: a transfer that finished in this turn keeps its result
        // even if a stop was requested.
        if (running == 0) {
            finished = true;
            break;
        }
        if (abort_.triggered()) {
            outcome = Aborted{};
            break;
        }
        auto now = std::chrono::steady_clock::now();
        if (now >= deadline) break;
        // Rounded up by one, since a remainder under 1 ms would otherwise give a zero wait and a
        // busy loop.
        auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count() + 1;
        curl_multi_poll(multi_, nullptr, 0, static_cast<int>(std::min<long long>(wait, 1000)), nullptr);
    }
    if (finished) {
        CURLcode code = CURLE_OK;
        int queued = 0;
        while (CURLMsg* msg = curl_multi_info_read(multi_, &queued)) {
            if (msg->msg == CURLMSG_DONE) code = msg->data.result;
        }
        if (code == CURLE_OK || (code == CURLE_WRITE_ERROR && body_full_)) {
            Response r;
            curl_easy_getinfo(easy_, CURLINFO_RESPONSE_CODE, &r.status);
            r.body = std::move(body_);
            auto head = head_at_ == std::chrono::steady_clock::time_point{} ? std::chrono::steady_clock::now()
                                                                            : head_at_;
            // started comes from get, so the time spent on earlier redirects is included.
            r.head_after = std::max(head - started, std::chrono::steady_clock::duration::zero());
            outcome = std::move(r);
        } else {
            TransportError e;
            e.code = code;
            e.message = errbuf_;
            curl_easy_getinfo(easy_, CURLINFO_PROXY_ERROR, &e.proxy_error);
            curl_easy_getinfo(easy_, CURLINFO_HTTP_CONNECTCODE, &e.connect_code);
            long os = 0;
            curl_easy_getinfo(easy_, CURLINFO_OS_ERRNO, &os);
            e.os_errno = static_cast<int>(os);
            outcome = std::move(e);
        }
    }
    // Needed on every path out of the loop, because the next perform adds the same easy handle
    // again.
    curl_multi_remove_handle(multi_, easy_);
    return outcome;
}

Outcome Client::get(const std::string& url) {
    const auto started = std::chrono::steady_clock::now();
    const std::string first_host = url_host(url);
    std::size_t requested = 0;
    std::string next = url;
    for (;;) {
        Outcome outcome = perform(next, started);
        ++requested;
        auto* response = std::get_if<Response>(&outcome);
        if (response == nullptr || response->status < 300 || response->status > 399) return outcome;
        char* location = nullptr;
        curl_easy_getinfo(easy_, CURLINFO_REDIRECT_URL, &location);
        // After the first request and three redirects, requested is 4 and a further 3xx is handed
        // back as the answer, as is one without a Location.
        if (location == nullptr || requested > kMaxRedirects) return outcome;
        // Copied because the string belongs to the easy handle, which the next request changes.
        std::string target = location;
        if (first_host.empty() || url_host(target) != first_host) return outcome;
        next = std::move(target);
    }
}

}  // namespace kavrel::check::http
