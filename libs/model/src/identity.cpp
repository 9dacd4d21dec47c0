#include "kavrel/model/identity.hpp"

#include <fmt/format.h>

#include "kavrel/model/proxy_json.hpp"
#include "kavrel/text/ascii.hpp"

namespace kavrel::model {

std::string dedupe_key(const Proxy& p) {
    std::string key = text::ascii_lower(p.server);
    key += fmt::format("|{}|", p.port);
    json::Writer w;
    write(w, p.protocol);
    key += w.str();
    return key;
}

std::string address(const Proxy& p) {
    if (p.server.find(':') != std::string::npos) return fmt::format("[{}]:{}", p.server, p.port);
    return fmt::format("{}:{}", p.server, p.port);
}

namespace {

std::string_view scheme_word(const Protocol& p) {
    if (const auto* http = std::get_if<protocol::Http>(&p)) return http->tls ? "https" : "http";
    if (std::holds_alternative<protocol::WireGuard>(p)) return "wireguard";
    return protocol_tag(p);
}

}  // namespace

std::string default_name(const Proxy& p) {
    return fmt::format("{} {}", scheme_word(p.protocol), address(p));
}

}  // namespace kavrel::model
