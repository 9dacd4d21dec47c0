#include "kavrel/redact/vouch.hpp"

#include <algorithm>
#include <array>
#include <utility>

#include "kavrel/model/ip.hpp"
#include "kavrel/redact/line.hpp"
#include "kavrel/redact/mask.hpp"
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

// A prefix as written after "/": none, or one to three digits.
bool prefix(std::string_view text) {
    return text.empty() || digits(text, 3);
}

// A JSON number as written: a sign, digits, a fraction, an exponent.
bool json_number(std::string_view text) {
    std::size_t i = 0;
    auto run = [&] {
        const std::size_t from = i;
        while (i < text.size() && digit(text[i])) ++i;
        return i > from;
    };
    if (i < text.size() && text[i] == '-') ++i;
    if (!run()) return false;
    if (i < text.size() && text[i] == '.' && (++i, !run())) return false;
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
        if (!run()) return false;
    }
    return i == text.size();
}

// Four groups of one to three digits joined by ".", or a whole IPv6 address (its zone left out).
bool bare_address(std::string_view addr) {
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

// An address with an optional prefix after "/".
bool ip_address(std::string_view text) {
    const auto slash = text.find('/');
    return bare_address(text.substr(0, slash)) &&
           (slash == std::string_view::npos || prefix(text.substr(slash + 1)));
}

// Keys that name no secret, as detail::key_name writes them, and what their values are.
constexpr std::array<std::pair<std::string_view, Vouch>, 8> kVouchedKeys = {{
    {"type", Vouch::Word},
    {"port", Vouch::Port},
    {"serverport", Vouch::Port},
    {"mtu", Vouch::Port},
    {"ports", Vouch::PortList},
    {"serverports", Vouch::PortList},
    {"address", Vouch::Address},
    {"dns", Vouch::Address},
}};

// The key as the table writes it; none for a key longer than any of them.
std::string table_key(std::string_view key) {
    return key.size() > 32 ? std::string() : detail::key_name(key);
}

}  // namespace

bool vouches(Vouch kind, std::string_view value) {
    switch (kind) {
        case Vouch::Port:
            return digits(value, 5);
        case Vouch::PortList:
            return port_list(value);
        case Vouch::Word:
            return known_value(value);
        case Vouch::Address:
            return value.size() <= 64 && ip_address(value);
        case Vouch::Number:
            return value.size() <= 64 && json_number(value);
        case Vouch::Text:
            break;
    }
    return false;
}

std::optional<std::string> shown_in_part(Vouch kind, std::string_view value) {
    const auto slash = value.find('/');
    if (kind != Vouch::Address || value.size() > 64 || slash == std::string_view::npos) return std::nullopt;
    const auto addr = value.substr(0, slash), bits = value.substr(slash + 1);
    const bool addr_ok = bare_address(addr), bits_ok = prefix(bits);
    if (addr_ok == bits_ok) return std::nullopt;  // all of it shown, or nothing
    return std::string(addr_ok ? addr : kMask) + "/" + std::string(bits_ok ? bits : kMask);
}

std::optional<std::string_view> label(std::string_view key, std::string_view value) {
    auto name = table_key(key);
    if (name != "name" && name != "tag") return std::nullopt;
    return value;
}

std::optional<Vouch> vouched_key(std::string_view key) {
    auto name = table_key(key);
    for (const auto& [k, kind] : kVouchedKeys)
        if (k == name) return kind;
    return std::nullopt;
}

}  // namespace kavrel::redact
