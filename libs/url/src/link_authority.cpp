#include "kavrel/url/link_authority.hpp"

#include <algorithm>

#include "kavrel/text/ascii.hpp"
#include "kavrel/text/trim.hpp"

namespace kavrel::url {
namespace {

constexpr std::string_view kAuthorityEnd = "/?#";

bool ascii_alnum(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

bool ascii_digit(char c) {
    return c >= '0' && c <= '9';
}

// A port of a list: one to five digits.
bool listed_port(std::string_view text) {
    return !text.empty() && text.size() <= 5 && std::ranges::all_of(text, ascii_digit);
}

}  // namespace

bool host_like(std::string_view text) {
    if (text.starts_with('[')) {
        return text.size() > 2 && text.back() == ']' &&
               std::all_of(text.begin() + 1, text.end() - 1, [](char c) {
                   return ascii_alnum(c) || c == ':' || c == '.' || c == '%' || c == '-' || c == '_';
               });
    }
    return !text.empty() && !text::has_white_space(text) && std::ranges::all_of(text, [](char c) {
        return ascii_alnum(c) || c == '-' || c == '.' || c == '_' || static_cast<unsigned char>(c) >= 0x80;
    });
}

bool port_like(std::string_view text) {
    if (text.starts_with('+')) text.remove_prefix(1);
    if (!text.empty() && ascii_alnum(text.back()) && !ascii_digit(text.back()))
        return listed_port(text.substr(0, text.size() - 1));
    for (std::size_t start = 0;;) {
        auto end = std::min(text.find_first_of(",-", start), text.size());
        if (!listed_port(text.substr(start, end - start))) return false;
        if (end == text.size()) return true;
        start = end + 1;
    }
}

bool reads_as_host_port(std::string_view text) {
    auto close = text.rfind(']');
    auto colon = text.find(':', close == std::string_view::npos ? 0 : close);
    if (colon == std::string_view::npos) return false;
    return host_like(text::trim(text.substr(0, colon))) && port_like(text::trim(text.substr(colon + 1)));
}

LinkAuthority link_authority(std::string_view rest) {
    auto reading = [&](std::size_t user_end, std::size_t host_begin, std::size_t host_end) {
        auto host = rest.substr(host_begin, host_end - host_begin);
        return LinkAuthority{user_end, host_begin, host_end, reads_as_host_port(host)};
    };
    auto end = std::min(rest.find_first_of(kAuthorityEnd), rest.size());
    auto at = rest.substr(0, end).rfind('@');
    auto standard = at == std::string_view::npos ? reading(at, 0, end) : reading(at, at + 1, end);
    // Where an "@" follows, what reads as a host and a port may be a user name and the head of a password
    // ("alice:99999#x@h.example:1"): the standard reading holds with a port a proxy can have (1 to 65535),
    // or a port of digits after a host with a dot ("h.example:99999/?x=a@b.example:1").
    auto holds = [&] {
        if (rest.find('@', end) == std::string_view::npos) return true;
        auto colon = rest.rfind(':', end);
        auto host = text::trim(rest.substr(standard.host_begin, colon - standard.host_begin));
        auto port = text::trim(rest.substr(colon + 1, end - colon - 1));
        if (!listed_port(port)) return false;
        unsigned value = 0;  // five digits at most: no overflow
        for (char c : port) value = value * 10 + static_cast<unsigned>(c - '0');
        bool dotted = host.starts_with('[') || host.find('.') != std::string_view::npos ||
                      text::iequals(host, "localhost");
        return (value >= 1 && value <= 65535) || dotted;
    };
    if (standard.host_and_port && holds()) return standard;
    // Each "@" from the last: what follows it up to the next end of an authority is its host. One that
    // another "@" follows first is user information all the same.
    for (auto p = rest.rfind('@'); p != std::string_view::npos && p >= end;
         p = p == 0 ? std::string_view::npos : rest.rfind('@', p - 1)) {
        auto stop = std::min(rest.find_first_of("/?#@", p + 1), rest.size());
        if (stop < rest.size() && rest[stop] == '@') continue;
        if (auto found = reading(p, p + 1, stop); found.host_and_port) return found;
    }
    return standard;
}

}  // namespace kavrel::url
