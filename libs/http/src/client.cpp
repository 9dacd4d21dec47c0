/*
 * Runs GETs as libcurl multi transfers on the caller's thread and hands the final answer to a
 * Sink. Client::get loops over perform, one call per URL of a redirect chain. Inside perform,
 * on_head_line reads each head and decides whether the answer is a redirect to follow, and on_body
 * then drops the bytes or forwards them. Both callbacks share a Request on perform's stack, which
 * must stay alive until the easy handle leaves the multi handle. The two handles are set up once
 * in the constructor, so connections carry over between requests, and a set-up failure is kept as
 * text for get to return.
 */
#include "kavrel/http/client.hpp"

#include <curl/curl.h>

#include <strings.h>

#include <algorithm>

namespace kavrel::http {

std::string_view error_text(const Error& error) {
    switch (error.kind) {
        case ErrorKind::Timeout:
            return "hết thời gian chờ";
        case ErrorKind::Connect:
            return "không kết nối được";
        // Other, Stopped and Cancelled all land here, so a caller that must tell a stop from a
        // network failure has to look at kind.
        default:
            return "lỗi mạng";
    }
}

bool CappedBody::chunk(std::span<const char> bytes) {
    // body never grows past limit_ here, so the subtraction below cannot wrap. With limit 4,
    // "abcd" gives 4 > 4, false, and is kept; with limit 3 it stops, and keep_prefix appends 3 - 0
    // = 3 bytes, "abc".
    if (body.size() + bytes.size() > limit_) {
        if (keep_prefix_) body.append(bytes.data(), limit_ - body.size());
        over_limit = true;
        return false;
    }
    body.append(bytes.data(), bytes.size());
    return true;
}

namespace {

using Clock = std::chrono::steady_clock;

// How long past the total time-out the client waits for libcurl to give up by itself.
constexpr auto kGuardMargin = std::chrono::milliseconds(500);

void global_init() {
    // The initialiser of a function-local static runs once, even when several threads build their
    // first clients together.
    static const bool done = [] {
        curl_global_init(CURL_GLOBAL_DEFAULT);
        return true;
    }();
    (void)done;
}

ErrorKind kind_of(CURLcode code) {
    switch (code) {
        case CURLE_OPERATION_TIMEDOUT:
            return ErrorKind::Timeout;
        case CURLE_COULDNT_CONNECT:
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_RESOLVE_PROXY:
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_CACERT_BADFILE:
        case CURLE_UNSUPPORTED_PROTOCOL:
        case CURLE_PROXY:
        // Send, receive and empty-answer failures count as Connect too: a proxy that refuses
        // CONNECT shows up as CURLE_RECV_ERROR, for example.
        case CURLE_SEND_ERROR:
        case CURLE_RECV_ERROR:
        case CURLE_GOT_NOTHING:
            return ErrorKind::Connect;
        default:
            return ErrorKind::Other;
    }
}

// The Location text resolved against the URL it came from, as a browser would.
std::optional<std::string> resolve(const std::string& base, const std::string& location) {
    CURLU* u = curl_url();
    if (u == nullptr) return std::nullopt;
    std::optional<std::string> out;
    if (curl_url_set(u, CURLUPART_URL, base.c_str(), 0) == CURLUE_OK &&
        curl_url_set(u, CURLUPART_URL, location.c_str(), CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK) {
        char* text = nullptr;
        if (curl_url_get(u, CURLUPART_URL, &text, 0) == CURLUE_OK) {
            out = text;
            curl_free(text);
        }
    }
    curl_url_cleanup(u);
    return out;
}

// One request of a redirect chain: the sink sees the answer unless it is a redirect being followed, which is
// decided at the blank line that ends each head, before any body byte.
struct Request {
    CURL* curl = nullptr;
    Sink* sink = nullptr;
    const Options* options = nullptr;
    const std::vector<std::string>* visited = nullptr;
    const std::string* current = nullptr;
    // Points at the client's head_at_, so the time outlives this request.
    Clock::time_point* head_at = nullptr;
    std::string location;
    std::string next;
    bool follow = false;
    bool pass_through = true;  // false while the answer is a redirect we follow
    // Keeps head() to one call, as send_head runs for every forwarded chunk and once more at the
    // end of perform.
    bool head_sent = false;
    // Set when the sink refuses; perform then reports Stopped instead of the write error libcurl
    // sees.
    bool stopped = false;

    bool send_head() {
        if (head_sent) return true;
        head_sent = true;
        long status = 0;
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
        curl_off_t length = -1;
        curl_easy_getinfo(curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
        std::optional<std::uint64_t> announced;
        // libcurl gives -1 for an unknown length, which stays empty; 0 is a real announced length.
        if (length >= 0) announced = static_cast<std::uint64_t>(length);
        return sink->head(status, announced);
    }
};

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto* r = static_cast<Request*>(user);
    std::size_t n = size * count;
    // Claiming the bytes of a followed redirect as taken lets its transfer end normally, which
    // keeps the connection usable for the next request.
    if (!r->pass_through) return n;
    // The head goes out with the first body bytes, and a sink that refuses it gets no chunk.
    if (!r->send_head() || !r->sink->chunk({data, n})) {
        r->stopped = true;
        return CURL_WRITEFUNC_ERROR;
    }
    return n;
}

// libcurl calls this once per header line. The answer to a proxy's CONNECT does not come through
// here, because the constructor suppresses those headers; otherwise its blank line would count as
// the end of a head.
std::size_t on_head_line(char* data, std::size_t size, std::size_t count, void* user) {
    auto* r = static_cast<Request*>(user);
    std::size_t n = size * count;
    std::string_view line(data, n);
    if (line.starts_with("HTTP/")) {  // a new head (after an interim answer) starts afresh
        r->location.clear();
        r->follow = false;
        r->pass_through = true;
    } else if (line.size() > 9 && strncasecmp(line.data(), "location:", 9) == 0) {
        std::string_view value = line.substr(9);
        while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
        while (!value.empty() && (value.back() == '\r' || value.back() == '\n' || value.back() == ' '))
            value.remove_suffix(1);
        r->location = value;
    } else if (line == "\r\n" || line == "\n") {
        *r->head_at = Clock::now();
        long status = 0;
        curl_easy_getinfo(r->curl, CURLINFO_RESPONSE_CODE, &status);
        // Without a rule, a Location or a Location that resolves, follow stays false and the 3xx
        // answer goes to the sink like any other.
        if (status >= 300 && status <= 399 && r->options->redirect && !r->location.empty()) {
            if (auto next = resolve(*r->current, r->location)) {
                r->next = *next;
                r->follow = r->options->redirect(r->next, *r->visited);
            }
        }
        r->pass_through = !r->follow;
    }
    return n;
}

Error own_error(ErrorKind kind, std::string detail) {
    Error e;
    e.kind = kind;
    e.detail = std::move(detail);
    return e;
}

}  // namespace

struct Client::Handles {
    CURL* easy = nullptr;
    CURLM* multi = nullptr;
    curl_slist* headers = nullptr;
    std::string setup_error;  // why the client cannot send anything
    // libcurl writes into this buffer through the address given in the constructor, so it must
    // live as long as the easy handle.
    char errbuf[CURL_ERROR_SIZE] = {};

    ~Handles() {
        if (multi != nullptr) curl_multi_cleanup(multi);
        if (easy != nullptr) curl_easy_cleanup(easy);
        // Freed after the easy handle, which refers to this list without copying it. A null list
        // is accepted.
        curl_slist_free_all(headers);
    }
};

Client::Client(Options options) : options_(std::move(options)), handles_(std::make_unique<Handles>()) {
    global_init();
    Handles& h = *handles_;
    h.easy = curl_easy_init();
    h.multi = curl_multi_init();
    if (h.easy == nullptr || h.multi == nullptr) {
        h.setup_error = "không tạo được HTTP client";
        return;
    }
    for (const auto& line : options_.headers) {
        // On failure the append returns null and leaves the old list intact, so h.headers keeps it
        // for the destructor to free.
        curl_slist* next = curl_slist_append(h.headers, line.c_str());
        if (next == nullptr) {
            h.setup_error = "curl_slist_append";
            return;
        }
        h.headers = next;
    }
    // The first failing option is remembered and the later ones are skipped, so setup_error names
    // the original cause.
    auto set = [&](CURLoption o, auto v) {
        if (!h.setup_error.empty()) return;
        if (CURLcode c = curl_easy_setopt(h.easy, o, v); c != CURLE_OK) h.setup_error = curl_easy_strerror(c);
    };
    const Options& o = options_;
    // Always this proxy (or none), for every host: neither the environment nor its exceptions apply.
    set(CURLOPT_PROXY, o.proxy ? o.proxy->c_str() : "");
    set(CURLOPT_NOPROXY, o.proxy ? "" : "*");
    set(CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    // Name and password travel as separate options, so a colon or @ in them needs no escaping as
    // it would inside the proxy URL.
    if (o.proxy_credentials) {
        set(CURLOPT_PROXYUSERNAME, o.proxy_credentials->first.c_str());
        set(CURLOPT_PROXYPASSWORD, o.proxy_credentials->second.c_str());
        set(CURLOPT_PROXYAUTH, static_cast<long>(CURLAUTH_BASIC));
    }
    if (o.accept_invalid_proxy_cert) {
        set(CURLOPT_PROXY_SSL_VERIFYPEER, 0L);
        set(CURLOPT_PROXY_SSL_VERIFYHOST, 0L);
    }
    // Rounds up to whole seconds: 1500 ms gives 2499 / 1000 = 2. The minimum of 1 matters because
    // 0 would switch libcurl's low-speed check off. That check ends a transfer staying below 1
    // byte per second for this long.
    const long read_seconds = std::max<long>(1, static_cast<long>((o.read_timeout.count() + 999) / 1000));
    set(CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(o.connect_timeout.count()));
    set(CURLOPT_TIMEOUT_MS, static_cast<long>(o.total_timeout.count()));
    set(CURLOPT_LOW_SPEED_LIMIT, 1L);
    set(CURLOPT_LOW_SPEED_TIME, read_seconds);
    set(CURLOPT_PROTOCOLS_STR, o.https_only ? "https" : "http,https");
    set(CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    set(CURLOPT_FOLLOWLOCATION, 0L);
    set(CURLOPT_NOSIGNAL, 1L);
    // A request that ends before its name lookup does (stopped, or past the guard below) leaves the lookup's
    // thread to finish alone instead of waiting for it: a resolver that never answers holds nothing up.
    set(CURLOPT_QUICK_EXIT, 1L);
    set(CURLOPT_ERRORBUFFER, h.errbuf);
    set(CURLOPT_SSL_VERIFYPEER, 1L);
    set(CURLOPT_SSL_VERIFYHOST, 2L);
    if (!o.ca_bundle.empty()) {
        set(CURLOPT_CAINFO, o.ca_bundle.c_str());
        set(CURLOPT_PROXY_CAINFO, o.ca_bundle.c_str());
    }
    if (!o.user_agent.empty()) set(CURLOPT_USERAGENT, o.user_agent.c_str());
    if (h.headers != nullptr) set(CURLOPT_HTTPHEADER, h.headers);
    set(CURLOPT_WRITEFUNCTION, on_body);
    set(CURLOPT_HEADERFUNCTION, on_head_line);
}

// Defined here because destroying the unique_ptr needs the complete Handles type.
Client::~Client() = default;

// Sends one URL of the chain. On success either follow is true and next holds the redirect's
// target, or the sink has had the whole answer. A failure before the first body byte returns
// without head() having been called.
std::expected<void, Error> Client::perform(const std::string& url, Sink& sink, bool& follow,
                                           std::string& next, const std::vector<std::string>& visited) {
    Handles& h = *handles_;
    Request r;
    r.curl = h.easy;
    r.sink = &sink;
    r.options = &options_;
    r.visited = &visited;
    r.current = &url;
    r.head_at = &head_at_;
    // Cleared so that a message from an earlier request is not reported for this one.
    h.errbuf[0] = 0;
    curl_easy_setopt(h.easy, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h.easy, CURLOPT_WRITEDATA, &r);
    curl_easy_setopt(h.easy, CURLOPT_HEADERDATA, &r);

    // The multi interface on this thread: the same transfer as a blocking perform, but a stop can wake it
    // and the guard bounds it even when libcurl's own time-out does not fire (a name lookup that hangs).
    const auto deadline = Clock::now() + options_.total_timeout + kGuardMargin;
    // Its destructor unregisters the callback and waits for one running on another thread, so no
    // wake-up reaches the multi handle after perform returns. A wake-up that comes just before the
    // poll makes that poll return at once.
    std::stop_callback wake(options_.stop, [multi = h.multi] { curl_multi_wakeup(multi); });
    curl_multi_add_handle(h.multi, h.easy);
    // Starts as the time-out, so the deadline's break needs no assignment; the other two exits
    // replace or clear it.
    std::optional<Error> failure = own_error(ErrorKind::Timeout, "the request ran past its time-out");
    for (;;) {
        int running = 0;
        curl_multi_perform(h.multi, &running);
        // Tested before the stop, so a transfer that has already ended keeps its own result.
        if (running == 0) {
            failure.reset();
            break;
        }
        if (options_.stop.stop_requested()) {
            failure = own_error(ErrorKind::Cancelled, "cancelled");
            break;
        }
        auto now = Clock::now();
        if (now >= deadline) break;
        // The cast truncates, so 0.4 ms left would become a wait of 0 and spin; adding 1 prevents
        // that. The cap of 1000 below also keeps the value within int.
        auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count() + 1;
        curl_multi_poll(h.multi, nullptr, 0, static_cast<int>(std::min<long long>(wait, 1000)), nullptr);
    }
    if (!failure) {
        CURLcode code = CURLE_OK;
        int queued = 0;
        // Read before the handle is removed, since removal invalidates its messages.
        while (CURLMsg* msg = curl_multi_info_read(h.multi, &queued)) {
            if (msg->msg == CURLMSG_DONE) code = msg->data.result;
        }
        if (r.stopped) {
            failure = own_error(ErrorKind::Stopped, "stopped");
        } else if (code != CURLE_OK) {
            Error e;
            e.kind = kind_of(code);
            e.detail = h.errbuf[0] != 0 ? h.errbuf : curl_easy_strerror(code);
            e.code = static_cast<int>(code);
            curl_easy_getinfo(h.easy, CURLINFO_PROXY_ERROR, &e.proxy_error);
            curl_easy_getinfo(h.easy, CURLINFO_HTTP_CONNECTCODE, &e.connect_code);
            long os = 0;
            curl_easy_getinfo(h.easy, CURLINFO_OS_ERRNO, &os);
            e.os_errno = static_cast<int>(os);
            failure = std::move(e);
        }
    }
    // Needed on every outcome: it aborts an unfinished transfer and lets the next perform add the
    // handle again.
    curl_multi_remove_handle(h.multi, h.easy);
    if (failure) return std::unexpected(std::move(*failure));
    follow = r.follow;
    if (follow) {
        next = std::move(r.next);
        return {};
    }
    // An answer without a body never reached on_body, so its head is delivered here; after a body
    // this does nothing.
    if (!r.send_head()) return std::unexpected(own_error(ErrorKind::Stopped, "stopped"));
    return {};
}

std::expected<void, Error> Client::get(const std::string& url, Sink& sink) {
    const auto started = Clock::now();
    head_at_ = {};
    auto finish = [&](std::expected<void, Error> result) {
        // A zero time point means no head arrived. Each head overwrites head_at_, so after
        // redirects the last one counts.
        auto head = head_at_ == Clock::time_point{} ? Clock::now() : head_at_;
        head_after_ = std::max(head - started, Clock::duration::zero());
        return result;
    };
    if (!handles_->setup_error.empty())
        return finish(std::unexpected(own_error(ErrorKind::Other, handles_->setup_error)));
    std::vector<std::string> visited{url};
    std::string current = url;
    for (;;) {
        // Checked before every hop, so a client whose stop was requested fails here without
        // starting a transfer.
        if (options_.stop.stop_requested())
            return finish(std::unexpected(own_error(ErrorKind::Cancelled, "cancelled")));
        bool follow = false;
        std::string next;
        auto sent = perform(current, sink, follow, next, visited);
        if (!sent || !follow) return finish(std::move(sent));
        current = std::move(next);
        // Added before the next hop, so the rule sees the URL being answered as the last entry.
        // The loop sets no limit on hops; ending a cycle is up to the rule.
        visited.push_back(current);
    }
}

std::expected<void, Error> get(const std::string& url, const Options& options, Sink& sink) {
    Client client(options);
    return client.get(url, sink);
}

}  // namespace kavrel::http
