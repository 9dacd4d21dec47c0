/*
 * Builds the option set for update requests; its redirect rule holds its own copy of the feed URL,
 * so it stays valid after the caller's URL is gone.
 */
#include "http.hpp"

#include "kavrel/url/form.hpp"

namespace kavrel::core::update {

http::Options update_http_client(const url::Url& anchor, const CoreConfig& config,
                                 std::chrono::seconds total) {
    http::Options o;
    o.proxy = std::nullopt;
    o.connect_timeout = std::chrono::seconds(15);
    o.read_timeout = std::chrono::seconds(60);
    o.total_timeout = total;
    o.https_only = anchor.scheme == "https";
    o.user_agent = "Kavrel/" + config.version;
    o.ca_bundle = config.ca_bundle;
    // A target that does not parse is refused, just like one of another origin.
    o.redirect = [anchor](const std::string& next, const std::vector<std::string>& visited) {
        if (visited.size() > 2) return false;
        auto u = url::parse(next);
        return u && url::same_origin(*u, anchor);
    };
    return o;
}

}  // namespace kavrel::core::update
