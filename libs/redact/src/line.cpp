#include "kavrel/redact/line.hpp"

#include <algorithm>
#include <array>
#include <utility>

#include "kavrel/redact/redact.hpp"
#include "kavrel/text/ascii.hpp"
#include "kavrel/text/chars.hpp"
#include "kavrel/text/hex.hpp"
#include "kavrel/text/trim.hpp"
#include "kavrel/url/url.hpp"
#include "masking.hpp"
#include "spellings.hpp"

namespace kavrel::redact {
namespace {

using Span = std::pair<std::size_t, std::size_t>;

// Where a text was cut to a length.
constexpr std::string_view kEllipsis = "…";

bool alpha(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool digit(char c) {
    return c >= '0' && c <= '9';
}
bool hex(char c) {
    return text::hex_digit_value(c) >= 0;
}
bool b64(char c) {
    return alpha(c) || digit(c) || c == '+' || c == '/' || c == '=' || c == '-' || c == '_';
}

// Keys whose values are secrets, in links' queries, JSON, YAML and WireGuard text (compared in lower case,
// with "-" and "_" dropped).
bool secret_key(std::string_view key) {
    std::string k;
    for (char c : key)
        if (c != '-' && c != '_') k.push_back(text::ascii_lower(c));
    static constexpr std::array<std::string_view, 18> keys = {
        "password", "passwd", "pass",   "pwd",          "auth",         "authstr",
        "token",    "uuid",   "id",     "privatekey",   "presharedkey", "publickey",
        "pbk",      "psk",    "secret", "obfspassword", "obfsparam",    "peerpublickey",
    };
    return std::find(keys.begin(), keys.end(), k) != keys.end();
}

struct Masker {
    std::string_view line;
    std::vector<Span> spans;
    std::vector<std::string> secrets;

    // pieces: what is added is a credential, whose pieces are secrets too (not a run found by its look,
    // such as "key=Base64", whose key is a name).
    void add(std::size_t b, std::size_t e, bool pieces = true) {
        if (b >= e) return;
        spans.emplace_back(b, e);
        auto raw = line.substr(b, e - b);
        secrets.emplace_back(raw);
        auto decoded = url::percent_decode(raw);
        if (decoded != raw) secrets.push_back(decoded);
        // A part made only of signs (the "=" of a Base64 end) is no secret word: it would take the text's
        // own signs ("type=ws").
        auto part = [&](std::string piece) {
            if (std::any_of(piece.begin(), piece.end(), word_char)) secrets.push_back(std::move(piece));
        };
        // Both halves of a "user:password" pair and the value of a "key=value" pair also appear alone in
        // derived texts, and so does each piece between ":", "=" and "@" (a rule that shows the text before
        // an "=" or after an "@" shows one). A few digits alone are a port as often as a piece of a secret.
        for (const std::string& s : {std::string(raw), decoded}) {
            if (auto colon = s.find(':'); colon != std::string::npos) {
                part(s.substr(0, colon));
                part(s.substr(colon + 1));
            }
            if (auto eq = s.find('='); eq != std::string::npos) part(s.substr(eq + 1));
            for (std::size_t b = 0; pieces && b < s.size();) {
                auto e = std::min(s.find_first_of(":=@", b), s.size());
                auto piece = s.substr(b, e - b);
                bool port = std::all_of(piece.begin(), piece.end(), digit) && piece.size() < kWordFloor;
                if (e - b < s.size() && !port) part(piece);
                b = e + 1;
            }
        }
    }

    // UUIDs and long Base64-like runs (keys, encoded link bodies) anywhere.
    void patterns(std::size_t from = 0, std::size_t to = std::string_view::npos) {
        to = std::min(to, line.size());
        std::size_t i = from;
        while (i < to) {
            if (!b64(line[i]) && line[i] != '.') {
                ++i;
                continue;
            }
            std::size_t j = i;
            while (j < to && (b64(line[j]) || line[j] == '.')) ++j;
            auto run = line.substr(i, j - i);
            // UUIDs inside the run.
            for (std::size_t k = 0; k + 36 <= run.size(); ++k) {
                bool uuid = true;
                for (std::size_t m = 0; m < 36 && uuid; ++m) {
                    char c = run[k + m];
                    uuid = (m == 8 || m == 13 || m == 18 || m == 23) ? c == '-' : hex(c);
                }
                if (uuid) {
                    add(i + k, i + k + 36, false);
                    k += 35;
                }
            }
            if (run.find('.') == std::string_view::npos && run.size() >= 24) {
                bool has_digit = std::any_of(run.begin(), run.end(), digit);
                bool has_alpha = std::any_of(run.begin(), run.end(), alpha);
                // Words joined by "-" in lower case are a host's name ("frankfurt-premium-server-01").
                bool name = run.find('-') != std::string_view::npos &&
                            std::all_of(run.begin(), run.end(), [](char c) {
                                return (c >= 'a' && c <= 'z') || digit(c) || c == '-';
                            });
                if (has_digit && has_alpha && !name) add(i, j, false);
            }
            i = j;
        }
    }

    // key = value, key: value, "key": "value" pairs whose key names a secret, and the user info of a value
    // that names a server with it ("server: alice:pw@1.2.3.4").
    void key_values() {
        std::size_t i = 0;
        while (i < line.size()) {
            if (!(alpha(line[i]) || line[i] == '_' || line[i] == '-')) {
                ++i;
                continue;
            }
            std::size_t j = i;
            while (j < line.size() && (alpha(line[j]) || digit(line[j]) || line[j] == '_' || line[j] == '-'))
                ++j;
            auto key = line.substr(i, j - i);
            std::size_t k = j;
            if (k < line.size() && (line[k] == '"' || line[k] == '\'')) ++k;
            while (k < line.size() && (line[k] == ' ' || line[k] == '\t')) ++k;
            bool sep = k < line.size() && (line[k] == ':' || line[k] == '=');
            if (!sep || (line[k] == ':' && k + 1 < line.size() && line[k + 1] == '/')) {
                i = j;
                continue;
            }
            bool secret = secret_key(key);
            ++k;
            while (k < line.size() && (line[k] == ' ' || line[k] == '\t')) ++k;
            std::size_t b = k, e = k;
            if (k < line.size() && (line[k] == '"' || line[k] == '\'')) {
                char q = line[k];
                b = e = k + 1;
                while (e < line.size() && line[e] != q) e += (line[e] == '\\' && e + 1 < line.size()) ? 2 : 1;
                e = std::min(e, line.size());
            } else {
                // Inside a flow mapping the value ends at the next separator, and inside a query also at the
                // name after "#"; a block value (YAML, INI) runs to the end of the line or to a comment,
                // blanks included. Only "#" after a blank starts a comment: a password may hold one.
                auto before = line.substr(0, k);
                bool query = before.find_first_of("&?") != std::string_view::npos;
                bool flow = query || before.find_first_of("{[") != std::string_view::npos;
                std::string_view stops = flow ? ",}]&" : "";
                while (e < line.size() && stops.find(line[e]) == std::string_view::npos &&
                       !(line[e] == '#' && (query || e == k || line[e - 1] == ' ' || line[e - 1] == '\t')))
                    ++e;
                while (e > k && (line[e - 1] == ' ' || line[e - 1] == '\t')) --e;
            }
            auto value = line.substr(b, e - b);
            if (secret) {
                add(b, e);
                i = e;
                continue;
            }
            if (auto at = value.rfind('@'); at != std::string_view::npos && value.find("://") == value.npos)
                add(b, b + at);
            i = j;
        }
    }

    // One piece of a plain proxy line: what stands between its signs.
    struct Piece {
        std::size_t b, e;
        bool after_at;  // right after an "@"
    };

    // The pieces between signs. Quotation marks, parentheses, angle brackets, brackets and commas around a
    // line copied out of a list are no part of them, nor are control characters (a NUL or "\r" the copy
    // left); brackets around an IPv6 address are.
    std::vector<Piece> pieces(std::size_t from, std::size_t to) const {
        auto between = [](char c) {
            return std::string_view(":@ ;|/\"'(),<>[]").find(c) != std::string_view::npos ||
                   (c >= 0 && c < 0x20) || c == 0x7f;
        };
        std::vector<Piece> out;
        std::size_t i = from;
        bool after_at = false;
        while (i < to) {
            if (line[i] == '[') {
                auto close = line.find(']', i);
                if (close != std::string_view::npos && close < to &&
                    ipv6(line.substr(i + 1, close - i - 1))) {
                    out.push_back({i, close + 1, after_at});
                    after_at = false;
                    i = close + 1;
                    continue;
                }
            }
            if (between(line[i])) {
                after_at = line[i] == '@';
                ++i;
                continue;
            }
            std::size_t j = i;
            while (j < to && !between(line[j])) ++j;
            auto tok = line.substr(i, j - i);
            if (std::any_of(tok.begin(), tok.end(), [](char c) { return alpha(c) || digit(c) || c < 0; }))
                out.push_back({i, j, after_at});
            after_at = false;
            i = j;
        }
        return out;
    }

    static bool ipv6(std::string_view s) {
        return !s.empty() &&
               std::all_of(s.begin(), s.end(), [](char c) { return hex(c) || c == ':' || c == '.'; });
    }
    static bool ipv4(std::string_view s) {
        return std::count(s.begin(), s.end(), '.') == 3 &&
               std::all_of(s.begin(), s.end(), [](char c) { return digit(c) || c == '.'; });
    }
    static bool host_like(std::string_view s) {
        return s.find('.') != std::string_view::npos || text::iequals(s, "localhost") || s.starts_with('[');
    }
    // A port, perhaps mistyped ("+443", "99999", a letter after it: "80a"), perhaps with a query or a name
    // after it ("1?x=1").
    static bool port_like(std::string_view s) {
        if (s.starts_with('+')) s.remove_prefix(1);
        auto digits = std::min(s.find_first_not_of("0123456789"), s.size());
        if (digits == 0 || digits > 5 || digits == s.size()) return digits > 0 && digits <= 5;
        return std::string_view("?#").find(s[digits]) != s.npos ||
               (digits + 1 == s.size() && alpha(s[digits]));
    }
    // A host's name without a dot ("proxyhost", "frankfurt-premium-server-01").
    static bool name_like(std::string_view s) {
        return !s.empty() && std::any_of(s.begin(), s.end(), alpha) &&
               std::all_of(s.begin(), s.end(),
                           [](char c) { return alpha(c) || digit(c) || c == '.' || c == '-'; });
    }

    // Where the host of a "host:port" pair stands among the pieces, or npos: a host (with a dot, localhost or
    // an IPv6 address) right before a port; else a name without a dot that starts the line before one.
    static std::size_t anchor(std::string_view line, const std::vector<Piece>& ps) {
        auto text = [&](std::size_t k) { return line.substr(ps[k].b, ps[k].e - ps[k].b); };
        for (std::size_t k = 0; k + 1 < ps.size(); ++k)
            if (host_like(text(k)) && port_like(text(k + 1))) return k;
        if (ps.size() > 1 && name_like(text(0)) && port_like(text(1))) return 0;
        return std::string_view::npos;
    }

    bool anchored(std::size_t from, std::size_t to) const {
        return anchor(line, pieces(from, to)) != std::string_view::npos;
    }

    // Pieces of a plain proxy line that are neither its host nor its port (user names and passwords). Where
    // a host stands before a port, every other piece is a credential, with a dot or not (a password may hold
    // one, even look like an address, and a list of fields may put it anywhere); without one, a piece with a
    // dot is the host when it starts the line or follows an "@". Free text without a host, a port, ":" or "@"
    // is no proxy line and stays readable.
    void plain(std::size_t from, std::size_t to) {
        if (!proxy_like(from, to) || host_and_port(line.substr(from, to - from))) return;
        auto ps = pieces(from, to);
        auto k = anchor(line, ps);
        // What follows the last "@" is the host of "user@host", whatever it looks like.
        auto last_at = line.substr(from, to - from).rfind('@');
        for (std::size_t n = 0; n < ps.size(); ++n) {
            auto tok = line.substr(ps[n].b, ps[n].e - ps[n].b);
            bool host = last_at != std::string_view::npos && ps[n].b == from + last_at + 1;
            bool kept = k != std::string_view::npos
                            ? n == k || n == k + 1
                            : host || (host_or_port(tok) &&
                                       (!host_like(tok) || n == 0 || ps[n].after_at || ipv4(tok)));
            if (!kept) add(ps[n].b, ps[n].e);
        }
    }

    // "host:port" alone, the port perhaps mistyped ("+443", "99999"): nothing in it is a credential.
    static bool host_and_port(std::string_view part) {
        auto colon = part.rfind(':');
        if (colon == std::string_view::npos || part.find_first_of("@ \t;|") != std::string_view::npos)
            return false;
        auto host = part.substr(0, colon), port = part.substr(colon + 1);
        bool bracketed = host.starts_with('[') && host.ends_with(']');
        if (!bracketed && host.find(':') != std::string_view::npos) return false;
        // A name without a dot is a host as well when a port follows it.
        bool host_ok = bracketed || name_like(host) ||
                       (host_or_port(host) && !std::all_of(host.begin(), host.end(), digit));
        return host_ok &&
               (port_like(port) || (!port.empty() && std::none_of(port.begin(), port.end(), alpha)));
    }

    static bool host_or_port(std::string_view tok) {
        bool host = tok.find('.') != std::string_view::npos || text::iequals(tok, "localhost");
        bool port = std::all_of(tok.begin(), tok.end(), digit) && tok.size() <= 5;
        return host || port;
    }

    bool proxy_like(std::size_t from, std::size_t to) const {
        auto part = line.substr(from, to - from);
        if (part.find_first_of(":@") != std::string_view::npos) return true;
        std::size_t i = 0;
        while (i < part.size()) {
            auto j = part.find_first_of(" \t;|,", i);
            if (j == std::string_view::npos) j = part.size();
            if (j > i && host_or_port(part.substr(i, j - i))) return true;
            i = j + 1;
        }
        return false;
    }

    // The link whose scheme runs from `from` to the "://" at scheme_end.
    void link(std::size_t from, std::size_t scheme_end) {
        std::string scheme = text::ascii_lower(line.substr(from, scheme_end - from));
        std::size_t start = scheme_end + 3;
        auto rest = line.substr(start);
        auto at = rest.rfind('@');
        auto hash = rest.find('#');
        if (at != std::string_view::npos) {
            add(start, start + at);
        } else {
            auto body_end = rest.find_first_of("?#");
            auto body = rest.substr(0, body_end);
            bool encoded = scheme == "vmess" || scheme == "ss" ||
                           (body.size() >= 8 && std::all_of(body.begin(), body.end(), b64));
            if (encoded) {
                add(start, start + body.size());
            } else {
                plain(start, start + authority_end(rest));
            }
        }
        // Secret query values.
        auto q = rest.find('?');
        if (q == std::string_view::npos || (hash != std::string_view::npos && q > hash)) return;
        std::size_t end = hash == std::string_view::npos ? rest.size() : hash;
        std::size_t i = q + 1;
        while (i < end) {
            auto amp = rest.find('&', i);
            std::size_t e = (amp == std::string_view::npos || amp > end) ? end : amp;
            auto piece = rest.substr(i, e - i);
            auto eq = piece.find('=');
            if (eq != std::string_view::npos && secret_key(url::percent_decode(piece.substr(0, eq))))
                add(start + i + eq + 1, start + e);
            i = e + 1;
        }
    }

    std::string apply() {
        std::sort(spans.begin(), spans.end());
        std::string out;
        std::size_t pos = 0;
        for (auto [b, e] : spans) {
            if (e <= pos) continue;
            // A span that overlaps the one before lengthens it.
            if (b < pos) {
                pos = e;
                continue;
            }
            out.append(line.substr(pos, b - pos));
            out.append(kMask);
            pos = e;
        }
        out.append(line.substr(pos));
        return out;
    }
};

std::size_t scheme_end(std::string_view line) {
    auto sep = line.find("://");
    if (sep == std::string_view::npos || sep == 0 || sep > 16) return std::string_view::npos;
    for (std::size_t i = 0; i < sep; ++i) {
        char c = line[i];
        if (!(alpha(c) || digit(c) || c == '+' || c == '-' || c == '.')) return std::string_view::npos;
    }
    return sep;
}

// Where the link a line holds starts: at its start, or after one quotation mark, bracket or parenthesis
// around a link copied out of a list. npos when the line holds no link there.
std::size_t link_start(std::string_view line) {
    if (scheme_end(line) != std::string_view::npos) return 0;
    bool wrapped = !line.empty() && std::string_view("\"'(<[").find(line[0]) != std::string_view::npos;
    return wrapped && scheme_end(line.substr(1)) != std::string_view::npos ? 1 : std::string_view::npos;
}

bool looks_structured(std::string_view line) {
    return line.find_first_of("\"{}=") != std::string_view::npos ||
           line.find(": ") != std::string_view::npos || line.starts_with("- ") || line.ends_with(":") ||
           (line.size() > 1 && line[0] == '[' && alpha(line[1]));
}

// Where the second ':' stands: the end of "host:port" in "host:port:user:password".
std::size_t second_colon(std::string_view s) {
    auto first = s.find(':');
    return first == std::string_view::npos ? first : s.find(':', first + 1);
}

// Where the value of a line that starts with a key ("proxy = …", "- server: …") begins, or 0: the key is a
// name, never a credential.
std::size_t value_start(std::string_view line) {
    std::size_t i = line.starts_with("- ") ? 2 : 0;
    std::size_t j = i;
    while (j < line.size() && (alpha(line[j]) || digit(line[j]) || line[j] == '_' || line[j] == '-')) ++j;
    if (j == i || !alpha(line[i])) return 0;
    std::size_t k = j;
    while (k < line.size() && (line[k] == ' ' || line[k] == '\t')) ++k;
    bool eq = k < line.size() && line[k] == '=';
    bool colon =
        k == j && k + 1 < line.size() && line[k] == ':' && (line[k + 1] == ' ' || line[k + 1] == '\t');
    return eq || colon ? k + 1 : 0;
}

// The secrets of a line longest first, and none that the mask itself spells ("*", "**"): each mask put in
// place of one would be found again.
std::vector<std::string> maskable(const std::vector<std::string>& secrets) {
    auto out = longest_first(secrets);
    std::erase_if(out,
                  [](const std::string& s) { return s.find_first_not_of(kMask[0]) == std::string::npos; });
    return out;
}

}  // namespace

std::vector<std::string> line_secrets(std::string_view line, bool cut) {
    Masker m{line, {}, {}};
    std::size_t body = 0;
    if (auto from = link_start(line); from != std::string_view::npos) {
        auto sep = from + scheme_end(line.substr(from));
        m.link(from, sep);
        body = sep + 3;
        // The "@" that ends the user info may lie past the cut: all of it may be user info.
        if (cut) m.add(body, line.size());
    } else {
        m.key_values();
        // A plain line copied out of a list, quoted, with a list mark or a note after it, still holds its
        // host and port: its other pieces are credentials all the same.
        bool braced = line.find_first_of("{}") != std::string_view::npos;
        auto value = braced ? 0 : value_start(line);
        if (!looks_structured(line) || (!braced && m.anchored(value, line.size()))) {
            m.plain(value, line.size());
        } else if (auto head = line.substr(0, line.find_first_of("\"{}=", value));
                   head.find("://") == head.npos) {
            // A plain line with a query ("alice:pw@h:1?x=1") looks like a key line, whose text before "="
            // is shown: its user info is a secret all the same.
            if (auto at = head.rfind('@'); at != std::string_view::npos && at >= value)
                m.plain(value, at + 1);
        }
        // What the cut ended may be the start of a secret that only the rest would show as one.
        if (cut) m.add(line.find_last_of(" \t:@=,;&|\"'{}[]/?#") + 1, line.size());
    }
    if (body == 0) {
        m.patterns();
    } else {
        // A link's path is never a credential: only its authority, query and fragment are searched.
        auto rest = line.substr(body);
        auto path = rest.find('/');
        auto after = rest.find_first_of("?#");
        if (path != std::string_view::npos && (after == std::string_view::npos || path < after)) {
            m.patterns(body, body + path);
            if (after != std::string_view::npos) m.patterns(body + after);
        } else {
            m.patterns(body);
        }
    }
    std::erase_if(m.secrets, [](const std::string& s) { return s.empty(); });
    return std::move(m.secrets);
}

std::string mask_line(std::string_view entry) {
    entry = text::trim(entry);
    std::string out;
    if (auto sep = entry.find("://"); sep != std::string_view::npos) {
        auto rest = entry.substr(sep + 3);
        out.assign(entry.substr(0, sep + 3));
        if (auto at = rest.rfind('@'); at != std::string_view::npos) {
            out.append(kMask);
            out.append(link_authority(rest.substr(at)));
        } else if (!rest.empty()) {
            out.append(kMask);
        }
    } else if (entry.find_first_of("\"{") != std::string_view::npos) {
        out.assign(kMask);
    } else if (auto eq = entry.find('='); eq != std::string_view::npos) {
        out.assign(text::trim_end(entry.substr(0, eq)));
        out.append(" = ");
        out.append(kMask);
    } else if (auto at = entry.rfind('@'); at != std::string_view::npos) {
        out.assign(kMask);
        out.append(link_authority(entry.substr(at)));
    } else if (auto second = second_colon(entry); second != std::string_view::npos) {
        out.assign(entry.substr(0, second + 1));
        out.append(kMask);
    } else {
        out.assign(entry);
    }
    auto kept = text::take_chars(out, kShownChars);
    if (kept.size() == out.size()) return out;
    out.resize(kept.size());
    out.append(kEllipsis);
    return out;
}

std::string mask_text(std::string_view text, const std::vector<std::string>& line_secrets) {
    auto secrets = maskable(line_secrets);
    // A detail taken from the line and cut to its length ends in "…": a secret may have been cut there, in
    // any spelling (a percent-encoded password whose tail would stand after a mask of its start). Looked
    // for before anything is masked, which would hide the start it is found by.
    auto longer = by_length(secrets, false);
    std::string out(text);
    for (auto at = out.find(kEllipsis); at != std::string::npos;
         at = out.find(kEllipsis, at + kEllipsis.size())) {
        auto head = std::string_view(out).substr(0, at);
        auto start = std::min(at - cut_secret_length(head, longer), detail::cut_spelling_start(head, longer));
        if (start == at) continue;
        out.replace(start, at - start, kMask);
        at = start + kMask.size();
    }
    // Each secret of the line in any spelling, one of a few characters only where it stands alone.
    out = redact(out, secrets);
    Masker m{out, {}, {}};
    m.patterns();
    return m.apply();
}

std::string mask_entry(std::string_view entry, const std::vector<std::string>& line_secrets) {
    // The scan found its secrets between signs (":", "@", "/", quotation marks, blanks …), and what mask_line
    // keeps of the line are whole stretches of it ending at signs: a secret is masked only where it stands
    // alone, so that one of a few letters never takes part of a host name with it.
    auto secrets = maskable(line_secrets);
    std::string out = mask_line(entry);
    mask_alone_in(out, secrets);
    // An entry longer than what is shown ends in "…", where the cut may have split a secret.
    if (out.ends_with(kEllipsis)) {
        std::size_t at = out.size() - kEllipsis.size();
        auto cut = cut_secret_length(std::string_view(out).substr(0, at), secrets);
        if (cut > 0 && (cut == at || !word_char(out[at - cut - 1]))) out.replace(at - cut, cut, kMask);
    }
    Masker m{out, {}, {}};
    m.patterns();
    return m.apply();
}

}  // namespace kavrel::redact
