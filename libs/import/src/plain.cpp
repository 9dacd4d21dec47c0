#include "kavrel/import/plain.hpp"

#include <vector>

#include "kavrel/import/common.hpp"
#include "kavrel/import/fields.hpp"
#include "kavrel/import/text.hpp"
#include "kavrel/text/trim.hpp"

namespace kavrel::import {
namespace {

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

// taken_port: where the line has this form but its port is none, what it holds as the server and port.
std::optional<PlainParts> form_user_pass_server_port(std::string_view t, Taken& taken_port) {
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
    if (s && !p) taken_port = taken({}, server, port);
    if (!s || !p) return std::nullopt;
    return PlainParts{*s, *p, non_empty(user), non_empty(rest.substr(colon + 1))};
}

// taken_port: as for form_user_pass_server_port.
std::optional<PlainParts> form_server_port_at_credentials(std::string_view t, Taken& taken_port) {
    auto at = t.find('@');
    if (at == std::string_view::npos) return std::nullopt;
    auto hp = split_host_port(t.substr(0, at));
    if (!hp || !host_like(hp->host)) return std::nullopt;
    if (auto tail = split_host_port(t.substr(t.rfind('@') + 1));
        tail && host_like(tail->host) && parse_port(tail->port))
        return std::nullopt;
    auto s = parse_server_view(hp->host);
    auto p = parse_port(hp->port);
    if (s && !p) taken_port = taken({}, hp->host, hp->port);
    if (!s || !p) return std::nullopt;
    PlainParts out{*s, *p, {}, {}};
    split_credentials(t.substr(at + 1), out);
    return out;
}

}  // namespace

std::expected<PlainParts, ImportLineError> parse_plain_once(std::string_view t) {
    if (t.empty()) return std::unexpected(missing("máy chủ"));
    if (has_white_space(t)) return std::unexpected(other("có khoảng trắng trong dòng"));
    Taken bad_port_form;
    if (auto r = form_user_pass_server_port(t, bad_port_form)) return *r;
    if (auto r = form_server_port_at_credentials(t, bad_port_form)) return *r;
    if (t.starts_with('[')) {
        auto close = t.find(']');
        if (close == std::string_view::npos) return std::unexpected(bad_server(cut_chars(t, 60)));
        if (close + 1 >= t.size() || t[close + 1] != ':')
            return std::unexpected(with_taken(missing("cổng"), taken({}, t.substr(1, close - 1), {})));
        auto after = t.substr(close + 2);
        auto colon = after.find(':');
        if (colon == std::string_view::npos)
            return plain_with_credentials(t.substr(1, close - 1), after, std::nullopt);
        return plain_with_credentials(t.substr(1, close - 1), after.substr(0, colon),
                                      after.substr(colon + 1));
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
        // What stands before the port is taken for the server only where it reads as a host.
        auto server = t.substr(0, c1);
        auto e =
            with_taken(parse_port(port_text).error(), taken({}, host_like(server) ? server : "", port_text));
        return std::unexpected(with_taken(std::move(e), bad_port_form));
    }
    auto hp = split_host_port(t.substr(at + 1));
    if (!hp) return std::unexpected(missing("cổng"));
    // A line that reads as "host:port@" with a bad port holds its credentials after the "@".
    auto fail = [&](ImportLineError e) {
        return std::unexpected(
            with_taken(with_taken(std::move(e), bad_port_form), taken({}, hp->host, hp->port)));
    };
    auto s = parse_server_view(hp->host);
    if (!s) return fail(s.error());
    auto p = parse_port(hp->port);
    if (!p) return fail(p.error());
    PlainParts out{*s, *p, {}, {}};
    split_credentials(t.substr(0, at), out);
    return out;
}

std::expected<PlainParts, ImportLineError> parse_plain(std::string_view text, std::string& joined) {
    auto t = trim(text);
    auto first = parse_plain_once(t);
    if (first) return first;
    std::vector<std::string_view> pieces;
    std::size_t start = 0;
    for (std::size_t i = 0; i <= t.size();) {
        std::size_t len = 1;
        bool sep = i == t.size();
        if (!sep) {
            auto c = decode_utf8_lossy(t, i);
            len = c.len;
            sep = text::is_white_space(c.cp) || c.cp == ';' || c.cp == '|';
        }
        if (sep) {
            if (i > start) pieces.push_back(t.substr(start, i - start));
            start = i + len;
        }
        i += len;
    }
    if (pieces.size() < 2 || pieces.size() > 4) return first;
    joined.clear();
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        if (i) joined.push_back(':');
        joined.append(pieces[i]);
    }
    auto second = parse_plain_once(joined);
    if (second) return second;
    // What the second reading took stands in the pieces of the line.
    auto in_line = [&](std::string_view part) -> std::string_view {
        if (part.empty()) return {};
        auto b = static_cast<std::size_t>(part.data() - joined.data());
        for (std::size_t i = 0, at = 0; i < pieces.size(); at += pieces[i].size() + 1, ++i)
            if (b >= at && b + part.size() <= at + pieces[i].size())
                return pieces[i].substr(b - at, part.size());
        return {};
    };
    const auto& t2 = second.error().taken;
    return std::unexpected(with_taken(first.error(), Taken{{}, in_line(t2.server), in_line(t2.port)}));
}

}  // namespace kavrel::import
