#include "kavrel/model/identity.hpp"

#include <algorithm>
#include <charconv>

#include "kavrel/model/proxy_json.hpp"
#include "kavrel/text/ascii.hpp"

namespace kavrel::model {

namespace {

// The decimal digits of a port.
struct PortDigits {
    explicit PortDigits(std::uint16_t port)
        : size(static_cast<std::size_t>(std::to_chars(digits, digits + sizeof digits, port).ptr - digits)) {}
    std::string_view text() const { return {digits, size}; }
    char digits[5];
    std::size_t size;
};

// `word` and a blank (when there is a word), then "{server}:{port}" with the server in brackets when it
// holds a colon. Built at its exact size: an import names every one of up to half a million proxies.
std::string with_address(std::string_view word, const Proxy& p) {
    PortDigits port(p.port);
    bool bracketed = p.server.find(':') != std::string::npos;
    std::size_t head = word.empty() ? 0 : word.size() + 1;
    std::string out(head + p.server.size() + (bracketed ? 2 : 0) + 1 + port.size, '\0');
    char* at = std::copy(word.begin(), word.end(), out.data());
    if (head > 0) *at++ = ' ';
    if (bracketed) *at++ = '[';
    at = std::copy(p.server.begin(), p.server.end(), at);
    if (bracketed) *at++ = ']';
    *at++ = ':';
    auto digits = port.text();
    std::copy(digits.begin(), digits.end(), at);
    return out;
}

std::string_view scheme_word(const Protocol& p) {
    if (const auto* http = std::get_if<protocol::Http>(&p)) return http->tls ? "https" : "http";
    if (std::holds_alternative<protocol::WireGuard>(p)) return "wireguard";
    return protocol_tag(p);
}

}  // namespace

std::string dedupe_key(const Proxy& p) {
    std::string key;
    key.reserve(p.server.size() + 136);  // room for the text of most protocols too
    key = p.server;
    for (char& c : key) c = text::ascii_lower(c);
    key += '|';
    key += PortDigits(p.port).text();
    key += '|';
    json::Writer w(std::move(key));
    write(w, p.protocol);
    return std::move(w).str();
}

std::string address(const Proxy& p) {
    return with_address({}, p);
}

std::string default_name(const Proxy& p) {
    return with_address(scheme_word(p.protocol), p);
}

}  // namespace kavrel::model
