/*
 * Checks and takes apart URL texts with libcurl's own parser, where a Url object owns the parse
 * handle for the length of one call.
 */
#include "kavrel/http/url.hpp"

#include <curl/curl.h>

namespace kavrel::http {
namespace {

struct Url {
    explicit Url(const std::string& text) : h(curl_url()) {
        ok = h != nullptr &&
             curl_url_set(h, CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK;
    }
    ~Url() { curl_url_cleanup(h); }
    Url(const Url&) = delete;
    Url& operator=(const Url&) = delete;
    CURLU* h;
    bool ok = false;
};

}  // namespace

std::string url_host(const std::string& url) {
    Url u(url);
    if (!u.ok) return {};
    char* host = nullptr;
    if (curl_url_get(u.h, CURLUPART_HOST, &host, 0) != CURLUE_OK || host == nullptr) return {};
    std::string out = host;
    curl_free(host);
    return out;
}

std::optional<std::string> proxy_url(const std::string& text) {
    if (Url(text).ok) return text;
    std::string with_scheme = "http://" + text;
    if (text.find("://") == std::string::npos && Url(with_scheme).ok) return with_scheme;
    return std::nullopt;
}

}  // namespace kavrel::http
