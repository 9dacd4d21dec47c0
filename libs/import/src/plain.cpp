#include "kavrel/import/plain.hpp"

#include <algorithm>
#include <vector>

#include "kavrel/import/common.hpp"
#include "kavrel/import/fields.hpp"
#include "kavrel/import/text.hpp"
#include "kavrel/text/trim.hpp"

namespace kavrel::import {
namespace {

// The refusal of a line whose fields are separated by commas.
constexpr std::string_view kCommaSeparated =
    "dấu phẩy không phải dấu phân cách (dùng \":\", \";\", \"|\" hoặc khoảng trắng)";

bool host_like(std::string_view s) {
    return s.find('.') != std::string_view::npos || iequals(s, "localhost");
}

std::optional<std::string_view> non_empty(std::string_view s) {
    if (s.empty()) return std::nullopt;
    return s;
}

// Credentials split at their first ":"; without one the whole is the user name.
void split_credentials(std::string_view cred, PlainParts& out) {
    auto colon = cred.find(':');
    if (colon == std::string_view::npos) {
        out.username = non_empty(cred);
        return;
    }
    out.username = non_empty(cred.substr(0, colon));
    out.password = non_empty(cred.substr(colon + 1));
}

std::expected<PlainParts, ImportLineError> plain_with_credentials(
    std::string_view server, std::string_view port, std::optional<std::string_view> credentials) {
    auto fail = [&](ImportLineError e) {
        return std::unexpected(with_taken(std::move(e), taken({}, server, port)));
    };
    auto s = parse_server_view(server);
    if (!s) return fail(s.error());
    auto p = parse_port(port);
    if (!p) return fail(p.error());
    PlainParts out{*s, *p, {}, {}};
    if (credentials) {
        auto colon = credentials->find(':');
        if (colon == std::string_view::npos) return fail(missing("mật khẩu"));
        out.username = non_empty(credentials->substr(0, colon));
        out.password = non_empty(credentials->substr(colon + 1));
    }
    return out;
}

// A line of exactly the form's four fields whose port is none: its refusal names that port. A line of more
// fields may hold a password shaped as a host and a port, which would be read for them.
struct FormFault {
    std::optional<ImportLineError> error;
    void set(std::string_view server, std::string_view port) {
        if (error) return;
        error = with_taken(bad_port(vouch(redact::Vouch::Text, cut_chars(trim(port), cut::kPort))),
                           taken({}, server, port));
    }
};

std::optional<PlainParts> form_user_pass_server_port(std::string_view t, FormFault& fault) {
    if (t.find('@') != std::string_view::npos || t.starts_with('[')) return std::nullopt;
    auto last = t.rfind(':');
    if (last == std::string_view::npos || last == 0) return std::nullopt;
    auto second = t.rfind(':', last - 1);
    if (second == std::string_view::npos) return std::nullopt;
    auto rest = t.substr(0, second);
    auto server = t.substr(second + 1, last - second - 1);
    auto port = t.substr(last + 1);
    auto colon = rest.find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    auto user = rest.substr(0, colon);
    if (host_like(user) || !host_like(server)) return std::nullopt;
    auto s = parse_server_view(server);
    auto p = parse_port(port);
    if (s && !p && rest.find(':', colon + 1) == std::string_view::npos) fault.set(server, port);
    if (!s || !p) return std::nullopt;
    return PlainParts{*s, *p, non_empty(user), non_empty(rest.substr(colon + 1))};
}

std::optional<PlainParts> form_server_port_at_credentials(std::string_view t, FormFault& fault) {
    auto at = t.find('@');
    if (at == std::string_view::npos) return std::nullopt;
    auto hp = split_host_port(t.substr(0, at));
    if (!hp || !host_like(hp->host)) return std::nullopt;
    if (auto tail = split_host_port(t.substr(t.rfind('@') + 1));
        tail && host_like(tail->host) && parse_port(tail->port))
        return std::nullopt;
    auto s = parse_server_view(hp->host);
    auto p = parse_port(hp->port);
    auto credentials = t.substr(at + 1);
    if (s && !p && credentials.find('@') == std::string_view::npos &&
        std::ranges::count(credentials, ':') <= 1)
        fault.set(hp->host, hp->port);
    if (!s || !p) return std::nullopt;
    PlainParts out{*s, *p, {}, {}};
    split_credentials(credentials, out);
    return out;
}

}  // namespace

std::expected<PlainParts, ImportLineError> parse_plain_once(std::string_view t) {
    if (t.empty()) return std::unexpected(missing("máy chủ"));
    if (has_white_space(t)) return std::unexpected(other("có khoảng trắng trong dòng"));
    FormFault fault;
    if (auto r = form_user_pass_server_port(t, fault)) return *r;
    if (auto r = form_server_port_at_credentials(t, fault)) return *r;
    if (t.starts_with('[')) {
        auto close = t.find(']');
        if (close == std::string_view::npos)
            return std::unexpected(bad_server(vouch(redact::Vouch::Text, cut_chars(t, cut::kServer))));
        if (close + 1 >= t.size() || t[close + 1] != ':') return std::unexpected(missing("cổng"));
        auto after = t.substr(close + 2);
        auto colon = after.find(':');
        // The server with its brackets: only an IPv6 address stands in them.
        auto server = t.substr(0, close + 1);
        if (colon == std::string_view::npos) return plain_with_credentials(server, after, std::nullopt);
        return plain_with_credentials(server, after.substr(0, colon), after.substr(colon + 1));
    }
    // server:port[:user:password]
    auto c1 = t.find(':');
    std::string_view port_text;
    bool has_port = c1 != std::string_view::npos;
    if (has_port) {
        auto c2 = t.find(':', c1 + 1);
        port_text = t.substr(c1 + 1, c2 == std::string_view::npos ? std::string_view::npos : c2 - c1 - 1);
        auto server = t.substr(0, c1);
        if (parse_port(port_text) && server.find('@') == std::string_view::npos) {
            std::optional<std::string_view> rest;
            if (c2 != std::string_view::npos) rest = t.substr(c2 + 1);
            return plain_with_credentials(server, port_text, rest);
        }
    }
    // user:password@server:port
    auto at = t.rfind('@');
    if (at == std::string_view::npos) {
        if (!has_port) return std::unexpected(missing("cổng"));
        // A line of the four fields whose port is none names that port.
        if (fault.error) return std::unexpected(std::move(*fault.error));
        // What stands before the port is taken for the server only where it reads as a host.
        auto server = t.substr(0, c1);
        return std::unexpected(
            with_taken(parse_port(port_text).error(), taken({}, host_like(server) ? server : "", port_text)));
    }
    auto hp = split_host_port(t.substr(at + 1));
    if (!hp) return std::unexpected(missing("cổng"));
    // The address after the "@" is shown only where what stands before it reads as credentials: swapped,
    // the text after the "@" is the credentials, and their password stands where a port would.
    auto before = t.substr(0, at);
    bool in_place = credentials_first(before, hp->host);
    auto fail = [&](ImportLineError e) {
        if (!in_place) return std::unexpected(std::move(e));
        return std::unexpected(with_taken(std::move(e), taken({}, hp->host, hp->port)));
    };
    auto s = parse_server_view(hp->host);
    if (!s) return fail(s.error());
    auto p = parse_port(hp->port);
    if (!p) return fail(p.error());
    PlainParts out{*s, *p, {}, {}};
    split_credentials(before, out);
    return out;
}

namespace {

// The pieces of a line between blanks, ";", "|" and, where `commas`, ",".
std::vector<std::string_view> pieces_of(std::string_view t, bool commas) {
    std::vector<std::string_view> pieces;
    std::size_t start = 0;
    for (std::size_t i = 0; i <= t.size();) {
        std::size_t len = 1;
        bool sep = i == t.size();
        if (!sep) {
            auto c = decode_utf8_lossy(t, i);
            len = c.len;
            sep = text::is_white_space(c.cp) || c.cp == ';' || c.cp == '|' || (commas && c.cp == ',');
        }
        if (sep) {
            if (i > start) pieces.push_back(t.substr(start, i - start));
            start = i + len;
        }
        i += len;
    }
    return pieces;
}

}  // namespace

std::expected<PlainParts, ImportLineError> parse_plain(std::string_view text, std::string& joined) {
    auto t = trim(text);
    auto first = parse_plain_once(t);
    if (first) return first;
    // A list typed with commas is read the same way to name what is wrong in it; commas are no separator
    // the lines are read by, so a line that reads well with them is still refused, saying so. Read with
    // ":", such a line may hold more than four fields (a password with ":" in it).
    for (bool commas : {false, true}) {
        auto pieces = pieces_of(t, commas);
        if (pieces.size() < 2 || (pieces.size() > 4 && (!commas || t.find(',') == std::string_view::npos)))
            continue;
        // Fields of an address line hold a host; other lines of words (a JSON text among them) are not read
        // as fields.
        bool addressed = std::ranges::any_of(pieces, [](std::string_view piece) {
            auto hp = piece.starts_with('[') ? split_host_port(piece) : std::nullopt;
            return (hp && parse_server_view(hp->host)) ||
                   (host_like(piece) && piece.find_first_of("{}\"") == std::string_view::npos);
        });
        if (!addressed && commas) continue;
        joined.clear();
        for (std::size_t i = 0; i < pieces.size(); ++i) {
            if (i) joined.push_back(':');
            joined.append(pieces[i]);
        }
        auto second = parse_plain_once(joined);
        if (second && !commas) return second;
        if (second) return std::unexpected(other(kCommaSeparated));
        // What the second reading took stands in the pieces of the line.
        auto in_line = [&](std::string_view part) -> std::string_view {
            if (part.empty()) return {};
            auto b = static_cast<std::size_t>(part.data() - joined.data());
            for (std::size_t i = 0, at = 0; i < pieces.size(); at += pieces[i].size() + 1, ++i)
                if (b >= at && b + part.size() <= at + pieces[i].size())
                    return pieces[i].substr(b - at, part.size());
            return {};
        };
        if (!addressed) return first;
        // Split into the fields of a line, the line is refused for the field that is wrong in them.
        auto e = std::move(second.error());
        e.taken = Taken{{}, in_line(e.taken.server), in_line(e.taken.port)};
        return std::unexpected(std::move(e));
    }
    return first;
}

}  // namespace kavrel::import
