#pragma once

#include <optional>
#include <string>

// URL texts as the HTTP client reads them.
namespace kavrel::http {

// The host of an absolute URL as libcurl normalises it; empty when the URL does not parse.
std::string url_host(const std::string& url);

// The proxy URL for the client, or nothing when it does not parse (a text without a scheme is taken as http).
std::optional<std::string> proxy_url(const std::string& text);

}  // namespace kavrel::http
