#include "kavrel/redact/vouch.hpp"

#include <algorithm>
#include <array>
#include <utility>

#include "kavrel/model/ip.hpp"
#include "kavrel/redact/line.hpp"
#include "words.hpp"

namespace kavrel::redact {
namespace {

bool digit(char c) {
    return c >= '0' && c <= '9';
}

// One to `most` ASCII digits.
bool digits(std::string_view text, std::size_t most) {
    return !text.empty() && text.size() <= most && std::ranges::all_of(text, digit);
}

// Ports joined by "," and "-" (and ":", the engine's way of writing a range).
bool port_list(std::string_view text) {
    for (std::size_t start = 0;;) {
        auto end = std::min(text.find_first_of(",-:", start), text.size());
        if (!digits(text.substr(start, end - start), 5)) return false;
        if (end == text.size()) return true;
        start = end + 1;
    }
}

// Four groups of one to three digits joined by ".", or a whole IPv6 address (its zone left out), with an
// optional prefix of one to three digits.
bool ip_address(std::string_view text) {
    auto slash = text.find('/');
    if (slash != std::string_view::npos && !digits(text.substr(slash + 1), 3)) return false;
    auto addr = text.substr(0, slash);
    if (addr.find(':') != std::string_view::npos)
        return model::ip::parse_v6(addr.substr(0, addr.find('%'))).has_value();
    std::size_t groups = 0;
    for (std::size_t start = 0;; ++groups) {
        auto end = std::min(addr.find('.', start), addr.size());
        if (!digits(addr.substr(start, end - start), 3)) return false;
        if (end == addr.size()) return groups + 1 == 4;
        start = end + 1;
    }
}

// Keys that name no secret, as detail::key_name writes them, and what their values are.
constexpr std::array<std::pair<std::string_view, Vouch>, 10> kVouchedKeys = {{
    {"name", Vouch::Label},
    {"tag", Vouch::Label},
    {"type", Vouch::Word},
    {"port", Vouch::Port},
    {"serverport", Vouch::Port},
    {"mtu", Vouch::Port},
    {"ports", Vouch::PortList},
    {"serverports", Vouch::PortList},
    {"address", Vouch::Address},
    {"dns", Vouch::Address},
}};

}  // namespace

bool vouches(Vouch kind, std::string_view value) {
    switch (kind) {
        case Vouch::Label:
            return true;
        case Vouch::Port:
            return digits(value, 5);
        case Vouch::PortList:
            return port_list(value);
        case Vouch::Word:
            return known_value(value);
        case Vouch::Address:
            return value.size() <= 64 && ip_address(value);
        case Vouch::Text:
            break;
    }
    return false;
}

std::optional<Vouch> vouched_key(std::string_view key) {
    if (key.size() > 32) return std::nullopt;
    auto name = detail::key_name(key);
    for (const auto& [k, kind] : kVouchedKeys)
        if (k == name) return kind;
    return std::nullopt;
}

}  // namespace kavrel::redact
