#include "kavrel/import/common.hpp"

#include <unicode/uchar.h>

#include <algorithm>

#include "kavrel/import/fields.hpp"
#include "kavrel/import/text.hpp"
#include "kavrel/model/identity.hpp"
#include "kavrel/model/ip.hpp"
#include "kavrel/text/control.hpp"
#include "kavrel/url/link_authority.hpp"

namespace kavrel::import {
namespace {

bool alnum(char32_t c) {
    if (c < 0x80) return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    auto cp = static_cast<UChar32>(c);
    if (u_hasBinaryProperty(cp, UCHAR_ALPHABETIC)) return true;
    auto t = u_charType(cp);
    return t == U_DECIMAL_DIGIT_NUMBER || t == U_LETTER_NUMBER || t == U_OTHER_NUMBER;
}

}  // namespace

namespace {

constexpr std::size_t kNameChars = 128;

// The name without control characters, trimmed and cut to kNameChars characters, read only as far as the
// cut needs: a name of megabytes costs its leading blanks and the characters kept, not a cleaned copy.
std::string clean_name(std::string_view name) {
    std::string kept;
    std::size_t count = 0;
    for (std::size_t i = 0; i < name.size();) {
        auto c = decode_utf8_lossy(name, i);
        auto bytes = name.substr(i, c.len);
        i += c.len;
        if (text::is_control(c.cp) || (count == 0 && text::is_white_space(c.cp))) continue;
        if (count == kNameChars) {
            // A character past the cut that trimming would keep: the name is longer than the cut.
            if (text::is_white_space(c.cp)) continue;
            kept.append(bytes);
            return cut_chars(kept, kNameChars);
        }
        kept.append(bytes);
        ++count;
    }
    return std::string(trim_end(kept));
}

}  // namespace

model::Proxy make_proxy(std::optional<std::string> name, std::string server, std::uint16_t port,
                        model::Protocol protocol) {
    model::Proxy p{name ? clean_name(*name) : std::string(), std::move(server), port, std::move(protocol)};
    if (p.name.empty()) p.name = model::default_name(p);
    return p;
}

std::expected<std::string, ImportLineError> parse_server(std::string_view text) {
    auto s = parse_server_view(text);
    if (!s) return std::unexpected(s.error());
    return std::string(*s);
}

std::expected<std::string_view, ImportLineError> parse_server_view(std::string_view text) {
    std::string_view s = trim(text);
    if (s.empty()) return std::unexpected(missing("máy chủ"));
    // Brackets hold an IP address and nothing else: "[name]" is no host.
    bool bracketed = s.size() > 1 && s.front() == '[' && s.back() == ']';
    if (bracketed) {
        s = s.substr(1, s.size() - 2);
        if (s.empty()) return std::unexpected(missing("máy chủ"));
        if (model::ip::parse_v4(s)) return s;
    }
    // A server the rule refuses is never vouched for: it may be "user:password@host" pasted whole.
    if (bracketed || s.find(':') != std::string_view::npos) {
        if (s.find(':') != std::string_view::npos && model::ip::parse_v6(s.substr(0, s.find('%')))) return s;
        return std::unexpected(bad_server(vouch(redact::Vouch::Text, cut_chars(s, cut::kServer))));
    }
    bool ok = s.size() < 254;
    for (std::size_t i = 0; ok && i < s.size();) {
        auto c = decode_utf8_lossy(s, i);
        ok = c.cp == '-' || c.cp == '.' || c.cp == '_' || (!(c.cp == 0xFFFD && c.len == 1) && alnum(c.cp));
        i += c.len;
    }
    if (!ok) return std::unexpected(bad_server(vouch(redact::Vouch::Text, cut_chars(s, cut::kServer))));
    return s;
}

bool port_digits(std::string_view text, PortForm form) {
    return redact::vouches(form == PortForm::Single ? redact::Vouch::Port : redact::Vouch::PortList, text);
}

Taken taken(std::string_view scheme, std::string_view server, std::string_view port, PortForm form) {
    Taken t{scheme, {}, {}};
    auto s = parse_server_view(server);
    auto p = trim(port);
    // A port is digits: "4821a" or "1234-5678-9012" where a port stands are a password as likely as a
    // mistyped port. A bad one is kept beside a server ("99999"), a good one alone.
    if (port_digits(p, form) && (parse_port(p) || s)) t.port = p;
    // A server is one where a port stands beside it: before anything else, it may be a password. Its zone
    // names nothing the user needs and may hold anything: a server with one is not shown.
    if (s && !t.port.empty() && s->find('%') == std::string_view::npos) t.server = *s;
    return t;
}

namespace {

// A host written with a dot, in brackets, or "localhost": what a server is, where a user name rarely is.
bool dotted(std::string_view host) {
    return host.starts_with('[') || host.find('.') != std::string_view::npos || iequals(host, "localhost");
}

}  // namespace

bool credentials_first(std::string_view before, std::string_view host) {
    auto b = trim(before);
    // The address may follow a label ("US-1:h.example:8080"): its last two fields are what is read.
    std::string_view address = b;
    if (auto last = b.rfind(':'); last != std::string_view::npos && last > 0 && !b.starts_with('['))
        if (auto second = b.rfind(':', last - 1); second != std::string_view::npos)
            address = b.substr(second + 1);
    if (auto hp = split_host_port(address);
        hp && url::host_like(trim(hp->host)) && url::port_like(trim(hp->port)))
        return !dotted(trim(hp->host)) && dotted(trim(host));
    // A dotted host after other fields ("note:h.example") stands where an address would, as one alone does.
    auto colon = b.rfind(':');
    auto last = colon == std::string_view::npos ? b : b.substr(colon + 1);
    if (last.size() < b.size() && url::host_like(last) && dotted(last) && !dotted(trim(host))) return false;
    return !(url::host_like(b) && dotted(b));
}

ImportLineError with_taken(ImportLineError e, const Taken& t) {
    if (e.taken.scheme.empty() && e.taken.server.empty() && e.taken.port.empty()) e.taken = t;
    return e;
}

std::optional<HostPort> split_host_port(std::string_view text) {
    if (text.starts_with('[')) {
        auto close = text.find(']');
        if (close == std::string_view::npos || close + 1 >= text.size() || text[close + 1] != ':')
            return std::nullopt;
        return HostPort{text.substr(0, close + 1), text.substr(close + 2)};
    }
    auto colon = text.find(':');
    if (colon == std::string_view::npos || text.find(':', colon + 1) != std::string_view::npos)
        return std::nullopt;
    return HostPort{text.substr(0, colon), text.substr(colon + 1)};
}

std::optional<std::string> query_value(const QueryPairs& pairs,
                                       std::initializer_list<std::string_view> aliases) {
    for (auto alias : aliases)
        for (const auto& [key, value] : pairs)
            if (iequals(key, alias)) {
                auto v = trim(value);
                if (!v.empty()) return std::string(v);
            }
    return std::nullopt;
}

}  // namespace kavrel::import
