#include "kavrel/url/url.hpp"

#include <unicode/uidna.h>

#include <algorithm>
#include <memory>
#include <vector>

#include <fmt/core.h>

#include "kavrel/text/ascii.hpp"
#include "kavrel/text/hex.hpp"
#include "kavrel/text/split.hpp"

namespace kavrel::url {

namespace {

bool is_alpha(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool is_digit(char c) {
    return c >= '0' && c <= '9';
}
bool is_hex(char c) {
    return text::hex_digit_value(c) >= 0;
}

std::optional<std::uint16_t> default_port(std::string_view scheme) {
    if (scheme == "http" || scheme == "ws") return 80;
    if (scheme == "https" || scheme == "wss") return 443;
    if (scheme == "ftp") return 21;
    return std::nullopt;
}

bool special_scheme(std::string_view s) {
    return s == "http" || s == "https" || s == "ws" || s == "wss" || s == "ftp" || s == "file";
}

// Percent-encode sets of the standard, as predicates over one byte.
enum class Set { C0, Fragment, Query, SpecialQuery, Path, Userinfo };

bool in_set(unsigned char c, Set set) {
    if (c < 0x20 || c > 0x7E) return true;
    auto any = [c](std::string_view chars) {
        return chars.find(static_cast<char>(c)) != std::string_view::npos;
    };
    switch (set) {
        case Set::C0:
            return false;
        case Set::Fragment:
            return any(" \"<>`");
        case Set::Query:
            return any(" \"#<>");
        case Set::SpecialQuery:
            return any(" \"#<>'");
        case Set::Path:
            return any(" \"#<>?`{}");
        case Set::Userinfo:
            return any(" \"#<>?`{}/:;=@[\\]^|");
    }
    return false;
}

void append_encoded(std::string& out, std::string_view s, Set set) {
    for (char ch : s) {
        auto c = static_cast<unsigned char>(ch);
        if (in_set(c, set)) {
            out += '%';
            text::append_hex(out, c, text::HexCase::upper);
        } else {
            out += ch;
        }
    }
}

bool forbidden_host(unsigned char c) {
    switch (c) {
        case 0x00:
        case '\t':
        case '\n':
        case '\r':
        case ' ':
        case '#':
        case '/':
        case ':':
        case '<':
        case '>':
        case '?':
        case '@':
        case '[':
        case '\\':
        case ']':
        case '^':
        case '|':
            return true;
        default:
            return false;
    }
}

bool forbidden_domain(unsigned char c) {
    return forbidden_host(c) || c < 0x20 || c == '%' || c == 0x7F;
}

// One part of an IPv4 address in decimal, octal (leading 0) or hexadecimal (0x); capped to avoid overflow.
std::optional<std::uint64_t> ipv4_number(std::string_view s) {
    if (s.empty()) return std::nullopt;
    int radix = 10;
    if (s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
        s.remove_prefix(2);
        radix = 16;
    } else if (s.size() >= 2 && s[0] == '0') {
        s.remove_prefix(1);
        radix = 8;
    }
    std::uint64_t value = 0;
    for (char c : s) {
        int d;
        if (radix == 16 && is_hex(c))
            d = text::hex_digit_value(c);
        else if (radix == 10 && is_digit(c))
            d = c - '0';
        else if (radix == 8 && c >= '0' && c <= '7')
            d = c - '0';
        else
            return std::nullopt;
        value = std::min<std::uint64_t>(value * radix + d, std::uint64_t{1} << 40);
    }
    return value;
}

bool ends_in_number(std::string_view s) {
    auto parts = text::split(s, '.');
    if (parts.back().empty()) {
        if (parts.size() == 1) return false;
        parts.pop_back();
    }
    std::string_view last = parts.back();
    if (!last.empty() && std::all_of(last.begin(), last.end(), is_digit)) return true;
    return ipv4_number(last).has_value() && last.size() >= 2 && last[0] == '0' &&
           (last[1] == 'x' || last[1] == 'X');
}

std::optional<host::Ipv4> parse_ipv4(std::string_view s) {
    auto parts = text::split(s, '.');
    if (parts.back().empty() && parts.size() > 1) parts.pop_back();
    if (parts.size() > 4) return std::nullopt;
    std::vector<std::uint64_t> numbers;
    for (auto p : parts) {
        auto n = ipv4_number(p);
        if (!n) return std::nullopt;
        numbers.push_back(*n);
    }
    for (std::size_t i = 0; i + 1 < numbers.size(); ++i)
        if (numbers[i] > 255) return std::nullopt;
    std::uint64_t limit = std::uint64_t{1} << (8 * (5 - numbers.size()));
    if (numbers.back() >= limit) return std::nullopt;
    std::uint64_t value = numbers.back();
    for (std::size_t i = 0; i + 1 < numbers.size(); ++i) value += numbers[i] << (8 * (3 - i));
    return host::Ipv4{static_cast<std::uint32_t>(value)};
}

std::optional<host::Ipv6> parse_ipv6(std::string_view in) {
    host::Ipv6 a;
    std::size_t piece = 0;
    std::optional<std::size_t> compress;
    std::size_t p = 0;
    auto at = [&](std::size_t i) -> char { return i < in.size() ? in[i] : '\0'; };
    if (at(p) == ':') {
        if (at(p + 1) != ':') return std::nullopt;
        p += 2;
        compress = ++piece;
    }
    while (p < in.size()) {
        if (piece == 8) return std::nullopt;
        if (in[p] == ':') {
            if (compress) return std::nullopt;
            ++p;
            compress = ++piece;
            continue;
        }
        unsigned value = 0, length = 0;
        while (length < 4 && p < in.size() && is_hex(in[p])) {
            value = value * 16 + text::hex_digit_value(in[p]);
            ++p;
            ++length;
        }
        if (at(p) == '.') {
            if (length == 0) return std::nullopt;
            p -= length;
            if (piece > 6) return std::nullopt;
            unsigned seen = 0;
            while (p < in.size()) {
                std::optional<unsigned> v4;
                if (seen > 0) {
                    if (in[p] == '.' && seen < 4)
                        ++p;
                    else
                        return std::nullopt;
                }
                if (!is_digit(at(p))) return std::nullopt;
                while (is_digit(at(p))) {
                    unsigned n = in[p] - '0';
                    if (!v4)
                        v4 = n;
                    else if (*v4 == 0)
                        return std::nullopt;
                    else
                        v4 = *v4 * 10 + n;
                    if (*v4 > 255) return std::nullopt;
                    ++p;
                }
                a.pieces[piece] = static_cast<std::uint16_t>(a.pieces[piece] * 0x100 + *v4);
                ++seen;
                if (seen == 2 || seen == 4) ++piece;
            }
            if (seen != 4) return std::nullopt;
            break;
        } else if (at(p) == ':') {
            ++p;
            if (p >= in.size()) return std::nullopt;
        } else if (p < in.size()) {
            return std::nullopt;
        }
        a.pieces[piece] = static_cast<std::uint16_t>(value);
        ++piece;
    }
    if (compress) {
        std::size_t swaps = piece - *compress;
        piece = 7;
        while (piece != 0 && swaps > 0) {
            std::swap(a.pieces[piece], a.pieces[*compress + swaps - 1]);
            --piece;
            --swaps;
        }
    } else if (piece != 8) {
        return std::nullopt;
    }
    return a;
}

// UTS #46 is only needed for non-ASCII names and "xn--" labels; other names are just lowered.
std::optional<std::string> host_to_ascii(const std::string& domain) {
    bool plain = std::all_of(domain.begin(), domain.end(),
                             [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    std::string low = text::ascii_lower(domain);
    if (plain && low.find("xn--") == std::string::npos) return low;
    return domain_to_ascii(domain);
}

std::optional<Host> parse_host(std::string_view in, bool opaque) {
    if (!in.empty() && in.front() == '[') {
        if (in.back() != ']' || in.size() < 2) return std::nullopt;
        auto a = parse_ipv6(in.substr(1, in.size() - 2));
        if (!a) return std::nullopt;
        return Host{*a};
    }
    if (opaque) {
        for (char c : in)
            if (forbidden_host(static_cast<unsigned char>(c))) return std::nullopt;
        std::string out;
        append_encoded(out, in, Set::C0);
        return Host{host::Name{out}};
    }
    auto ascii = host_to_ascii(percent_decode(in));
    if (!ascii || ascii->empty()) return std::nullopt;
    for (char c : *ascii)
        if (forbidden_domain(static_cast<unsigned char>(c))) return std::nullopt;
    if (ends_in_number(*ascii)) {
        auto a = parse_ipv4(*ascii);
        if (!a) return std::nullopt;
        return Host{*a};
    }
    return Host{host::Name{*ascii}};
}

bool single_dot(std::string_view s) {
    return s == "." || text::iequals(s, "%2e");
}
bool double_dot(std::string_view s) {
    std::string l = text::ascii_lower(s);
    return l == ".." || l == ".%2e" || l == "%2e." || l == "%2e%2e";
}

// The path state over a hierarchical path (its leading slash already consumed for special URLs).
std::vector<std::string> parse_path(std::string_view in, bool special) {
    std::vector<std::string> segments;
    std::string buffer;
    std::size_t p = 0;
    while (true) {
        bool end = p >= in.size();
        char c = end ? '\0' : in[p];
        bool slash = !end && (c == '/' || (special && c == '\\'));
        if (end || slash) {
            if (double_dot(buffer)) {
                if (!segments.empty()) segments.pop_back();
                if (!slash) segments.emplace_back();
            } else if (single_dot(buffer)) {
                if (!slash) segments.emplace_back();
            } else {
                segments.push_back(buffer);
            }
            buffer.clear();
            if (end) return segments;
        } else {
            append_encoded(buffer, std::string_view(&in[p], 1), Set::Path);
        }
        ++p;
    }
}

std::string join_path(const std::vector<std::string>& segments) {
    std::string out;
    for (const auto& s : segments) out += "/" + s;
    return out;
}

// Splits "path?query#fragment" of the rest and fills the three parts.
bool fill_tail(Url& u, std::string_view rest, bool special, bool has_host, bool opaque) {
    std::optional<std::string_view> fragment, query;
    if (auto h = rest.find('#'); h != std::string_view::npos) {
        fragment = rest.substr(h + 1);
        rest = rest.substr(0, h);
    }
    if (auto q = rest.find('?'); q != std::string_view::npos) {
        query = rest.substr(q + 1);
        rest = rest.substr(0, q);
    }
    if (opaque) {
        append_encoded(u.path, rest, Set::C0);
    } else if (special) {
        if (!rest.empty() && (rest[0] == '/' || rest[0] == '\\')) rest.remove_prefix(1);
        u.path = join_path(parse_path(rest, true));
    } else if (!rest.empty() || !has_host) {
        if (!rest.empty() && rest[0] == '/') rest.remove_prefix(1);
        u.path = join_path(parse_path(rest, false));
    }
    if (query) {
        u.query.emplace();
        append_encoded(*u.query, *query, special ? Set::SpecialQuery : Set::Query);
    }
    if (fragment) {
        u.fragment.emplace();
        append_encoded(*u.fragment, *fragment, Set::Fragment);
    }
    return true;
}

// Authority: userinfo, host and port. Returns false on failure.
bool parse_authority(Url& u, std::string_view auth) {
    bool special = u.special();
    std::string_view hostport = auth;
    if (auto at = auth.rfind('@'); at != std::string_view::npos) {
        std::string_view info = auth.substr(0, at);
        hostport = auth.substr(at + 1);
        std::string encoded_info;
        // Every "@" inside the user information is data.
        for (char c : info) {
            if (c == '@')
                encoded_info += "%40";
            else
                encoded_info += c;
        }
        // "%" is outside the userinfo set, so the "%40" above stays as it is.
        auto colon = encoded_info.find(':');
        append_encoded(u.username, std::string_view(encoded_info).substr(0, colon), Set::Userinfo);
        if (colon != std::string::npos)
            append_encoded(u.password, std::string_view(encoded_info).substr(colon + 1), Set::Userinfo);
        if (hostport.empty()) return false;
    }
    // The port starts at the first ":" outside brackets.
    std::size_t colon = std::string_view::npos;
    bool brackets = false;
    for (std::size_t i = 0; i < hostport.size(); ++i) {
        if (hostport[i] == '[') brackets = true;
        if (hostport[i] == ']') brackets = false;
        if (hostport[i] == ':' && !brackets) {
            colon = i;
            break;
        }
    }
    std::string_view host_text = hostport.substr(0, colon);
    if (colon != std::string_view::npos && host_text.empty()) return false;
    if (host_text.empty()) {
        if (special) return false;
        u.host = host::Name{};
    } else {
        auto h = parse_host(host_text, !special);
        if (!h) return false;
        u.host = *h;
    }
    if (colon != std::string_view::npos) {
        std::string_view port = hostport.substr(colon + 1);
        if (!std::all_of(port.begin(), port.end(), is_digit)) return false;
        if (!port.empty()) {
            std::uint32_t value = 0;
            for (char c : port) {
                value = value * 10 + static_cast<std::uint32_t>(c - '0');
                if (value > 65535) return false;
            }
            if (default_port(u.scheme) != static_cast<std::uint16_t>(value))
                u.port = static_cast<std::uint16_t>(value);
        }
    }
    return true;
}

}  // namespace

bool Url::special() const {
    return special_scheme(scheme);
}

std::string Url::hostname() const {
    if (!host) return {};
    if (auto* n = std::get_if<host::Name>(&*host)) return n->text;
    if (auto* v4 = std::get_if<host::Ipv4>(&*host)) return serialize(*v4);
    return "[" + serialize(std::get<host::Ipv6>(*host)) + "]";
}

std::string Url::href() const {
    std::string out = scheme + ":";
    if (host) {
        out += "//";
        if (!username.empty() || !password.empty()) {
            out += username;
            if (!password.empty()) out += ":" + password;
            out += "@";
        }
        out += hostname();
        if (port) out += fmt::format(":{}", *port);
    } else if (path.size() > 1 && path[0] == '/' && path[1] == '/') {
        out += "/.";
    }
    out += path;
    if (query) out += "?" + *query;
    if (fragment) out += "#" + *fragment;
    return out;
}

std::optional<Url> parse(std::string_view input) {
    // Leading and trailing C0 controls and spaces go; tabs and newlines go everywhere.
    while (!input.empty() && static_cast<unsigned char>(input.front()) <= 0x20) input.remove_prefix(1);
    while (!input.empty() && static_cast<unsigned char>(input.back()) <= 0x20) input.remove_suffix(1);
    std::string text;
    for (char c : input)
        if (c != '\t' && c != '\n' && c != '\r') text += c;
    std::string_view s = text;

    if (s.empty() || !is_alpha(s[0])) return std::nullopt;
    std::size_t colon = 0;
    while (colon < s.size() && (is_alpha(s[colon]) || is_digit(s[colon]) || s[colon] == '+' ||
                                s[colon] == '-' || s[colon] == '.'))
        ++colon;
    if (colon >= s.size() || s[colon] != ':') return std::nullopt;

    Url u;
    u.scheme = text::ascii_lower(s.substr(0, colon));
    std::string_view rest = s.substr(colon + 1);
    bool special = u.special();
    auto is_slash = [special](char c) { return c == '/' || (special && c == '\\'); };

    if (u.scheme == "file") {
        // Enough of the file rules for a clean failure or success; DNS never uses them.
        if (rest.size() >= 2 && is_slash(rest[0]) && is_slash(rest[1])) {
            rest.remove_prefix(2);
            std::size_t end = rest.find_first_of("/\\?#");
            std::string_view h = rest.substr(0, end);
            rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end);
            if (h.empty()) {
                u.host = host::Name{};
            } else {
                auto parsed = parse_host(h, false);
                if (!parsed) return std::nullopt;
                if (auto* n = std::get_if<host::Name>(&*parsed); n && n->text == "localhost") n->text.clear();
                u.host = *parsed;
            }
        } else {
            u.host = host::Name{};
        }
        fill_tail(u, rest, true, true, false);
        return u;
    }

    if (special) {
        while (!rest.empty() && is_slash(rest[0])) rest.remove_prefix(1);
    } else if (rest.size() >= 2 && rest[0] == '/' && rest[1] == '/') {
        rest.remove_prefix(2);
    } else {
        bool opaque = rest.empty() || rest[0] != '/';
        fill_tail(u, rest, false, false, opaque);
        return u;
    }
    std::size_t end = rest.find_first_of(special ? "/\\?#" : "/?#");
    std::string_view auth = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end);
    if (!parse_authority(u, auth)) return std::nullopt;
    fill_tail(u, rest, special, true, false);
    return u;
}

namespace {

struct IdnaClose {
    void operator()(UIDNA* p) const { uidna_close(p); }
};

// Opened once and only read afterwards; ICU's objects are safe to share for reading.
const UIDNA* uts46() {
    static const std::unique_ptr<UIDNA, IdnaClose> idna = [] {
        UErrorCode err = U_ZERO_ERROR;
        std::unique_ptr<UIDNA, IdnaClose> p(uidna_openUTS46(UIDNA_NONTRANSITIONAL_TO_ASCII |
                                                                UIDNA_NONTRANSITIONAL_TO_UNICODE |
                                                                UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ,
                                                            &err));
        if (U_FAILURE(err)) p.reset();
        return p;
    }();
    return idna.get();
}

}  // namespace

std::optional<std::string> domain_to_ascii(std::string_view domain) {
    const UIDNA* idna = uts46();
    if (!idna) return std::nullopt;
    // Errors that the browsers' settings leave out: hyphen placement and DNS lengths.
    constexpr std::uint32_t ignored = UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG |
                                      UIDNA_ERROR_DOMAIN_NAME_TOO_LONG | UIDNA_ERROR_LEADING_HYPHEN |
                                      UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;
    std::string out(domain.size() * 4 + 64, '\0');
    for (int attempt = 0; attempt < 2; ++attempt) {
        UErrorCode err = U_ZERO_ERROR;
        UIDNAInfo info = UIDNA_INFO_INITIALIZER;
        auto n = uidna_nameToASCII_UTF8(idna, domain.data(), static_cast<std::int32_t>(domain.size()),
                                        out.data(), static_cast<std::int32_t>(out.size()), &info, &err);
        if (err == U_BUFFER_OVERFLOW_ERROR) {
            out.resize(static_cast<std::size_t>(n) + 1);
            continue;
        }
        if (U_FAILURE(err) || (info.errors & ~ignored) != 0) return std::nullopt;
        out.resize(static_cast<std::size_t>(n));
        return out;
    }
    return std::nullopt;
}

std::string percent_decode(std::string_view s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '%' && i + 2 < s.size() && is_hex(s[i + 1]) && is_hex(s[i + 2])) {
            out += static_cast<char>(text::hex_digit_value(s[i + 1]) * 16 + text::hex_digit_value(s[i + 2]));
            i += 2;
        } else {
            out += s[i];
        }
    }
    return out;
}

}  // namespace kavrel::url
