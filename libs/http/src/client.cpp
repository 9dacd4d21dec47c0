#include "kavrel/http/client.hpp"

#include <curl/curl.h>

#include <strings.h>

#include <memory>

namespace kavrel::http {

std::string_view error_text(const Error& error) {
    switch (error.kind) {
        case ErrorKind::Timeout:
            return "hết thời gian chờ";
        case ErrorKind::Connect:
            return "không kết nối được";
        default:
            return "lỗi mạng";
    }
}

bool CappedBody::chunk(std::span<const char> bytes) {
    if (body.size() + bytes.size() > limit_) {
        over_limit = true;
        return false;
    }
    body.append(bytes.data(), bytes.size());
    return true;
}

namespace {

struct CurlGlobal {
    CurlGlobal() { curl_global_init(CURL_GLOBAL_DEFAULT); }
};

struct EasyDeleter {
    void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct ListDeleter {
    void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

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
        case CURLE_SEND_ERROR:
        case CURLE_RECV_ERROR:
        case CURLE_GOT_NOTHING:
            return ErrorKind::Connect;
        case CURLE_WRITE_ERROR:
        case CURLE_ABORTED_BY_CALLBACK:
            return ErrorKind::Stopped;
        default:
            return ErrorKind::Other;
    }
}

// One request of the chain: the sink sees the answer unless it is a redirect being followed.
struct Transfer {
    CURL* curl = nullptr;
    Sink* sink = nullptr;
    bool pass_through = true;  // false while the answer is a redirect we follow
    bool head_sent = false;
    bool stopped = false;

    bool send_head() {
        if (head_sent) return true;
        head_sent = true;
        long status = 0;
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
        curl_off_t length = -1;
        curl_easy_getinfo(curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
        std::optional<std::uint64_t> announced;
        if (length >= 0) announced = static_cast<std::uint64_t>(length);
        return sink->head(status, announced);
    }
};

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    std::size_t n = size * count;
    if (!t->pass_through) return n;
    if (!t->send_head() || !t->sink->chunk({data, n})) {
        t->stopped = true;
        return CURL_WRITEFUNC_ERROR;
    }
    return n;
}

// The head of one answer as it arrives: its Location, and at its end whether to follow it.
struct Head {
    CURL* curl;
    Transfer* transfer;
    const Options* options;
    const std::vector<std::string>* visited;
    std::string current;
    std::string location;
    std::string next;
    bool follow = false;
};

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

std::size_t on_head_line(char* data, std::size_t size, std::size_t count, void* user) {
    auto* h = static_cast<Head*>(user);
    std::size_t n = size * count;
    std::string_view line(data, n);
    if (line.starts_with("HTTP/")) {  // a new head (after an interim answer) starts afresh
        h->location.clear();
        h->follow = false;
        h->transfer->pass_through = true;
    } else if (line.size() > 9 && strncasecmp(line.data(), "location:", 9) == 0) {
        std::string_view value = line.substr(9);
        while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
        while (!value.empty() && (value.back() == '\r' || value.back() == '\n' || value.back() == ' '))
            value.remove_suffix(1);
        h->location = value;
    } else if (line == "\r\n" || line == "\n") {
        long status = 0;
        curl_easy_getinfo(h->curl, CURLINFO_RESPONSE_CODE, &status);
        if (status >= 300 && status <= 399 && h->options->redirect && !h->location.empty()) {
            if (auto next = resolve(h->current, h->location)) {
                h->next = *next;
                h->follow = h->options->redirect(h->next, *h->visited);
            }
        }
        h->transfer->pass_through = !h->follow;
    }
    return n;
}

}  // namespace

std::expected<void, Error> get(const std::string& url, const Options& options, Sink& sink) {
    static CurlGlobal global;  // libcurl's process-wide set-up, done once before the first handle
    std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
    if (!easy) return std::unexpected(Error{ErrorKind::Other, "curl_easy_init"});
    CURL* c = easy.get();

    std::unique_ptr<curl_slist, ListDeleter> headers;
    for (const auto& h : options.headers) {
        curl_slist* next = curl_slist_append(headers.get(), h.c_str());
        if (next == nullptr) return std::unexpected(Error{ErrorKind::Other, "curl_slist_append"});
        (void)headers.release();
        headers.reset(next);
    }

    curl_easy_setopt(c, CURLOPT_PROXY, options.proxy ? options.proxy->c_str() : "");
    curl_easy_setopt(c, CURLOPT_NOPROXY, options.proxy ? "" : "*");
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, static_cast<long>(options.connect_timeout.count()));
    curl_easy_setopt(c, CURLOPT_TIMEOUT, static_cast<long>(options.total_timeout.count()));
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, static_cast<long>(options.read_timeout.count()));
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, options.https_only ? "https" : "http,https");
    curl_easy_setopt(c, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1);
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!options.ca_bundle.empty()) curl_easy_setopt(c, CURLOPT_CAINFO, options.ca_bundle.c_str());
    if (!options.user_agent.empty()) curl_easy_setopt(c, CURLOPT_USERAGENT, options.user_agent.c_str());
    if (headers) curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_body);

    std::vector<std::string> visited{url};
    std::string current = url;
    for (;;) {
        Transfer t{c, &sink};
        curl_easy_setopt(c, CURLOPT_URL, current.c_str());
        curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);
        // A redirect is decided at the blank line that ends each head, before any body byte: the body of a
        // redirect that is followed never reaches the sink.
        Head head{c, &t, &options, &visited, current, {}, {}};
        curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, on_head_line);
        curl_easy_setopt(c, CURLOPT_HEADERDATA, &head);
        CURLcode code = curl_easy_perform(c);
        if (t.stopped) return std::unexpected(Error{ErrorKind::Stopped, "stopped"});
        if (code != CURLE_OK) {
            Error e{kind_of(code), curl_easy_strerror(code)};
            if (e.kind == ErrorKind::Stopped) e.kind = ErrorKind::Other;
            return std::unexpected(e);
        }
        if (head.follow) {
            current = head.next;
            visited.push_back(current);
            continue;
        }
        if (!t.send_head()) return std::unexpected(Error{ErrorKind::Stopped, "stopped"});
        return {};
    }
}

}  // namespace kavrel::http
