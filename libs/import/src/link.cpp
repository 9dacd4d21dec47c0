#include "kavrel/import/link.hpp"

#include "kavrel/import/fields.hpp"
#include "kavrel/import/text.hpp"

namespace kavrel::import {
namespace {

bool scheme_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' ||
           c == '-' || c == '.';
}

}  // namespace

std::expected<model::Proxy, ImportLineError> parse_line(std::string_view line, PlainKind kind) {
    auto t = trim(strip_bom(line));
    if (t.empty() || t.starts_with('#') || t.starts_with("//"))
        return std::unexpected(error(ImportLineError::Kind::EmptyOrComment));
    if (t.size() > kMaxLineBytes) return std::unexpected(error(ImportLineError::Kind::TooLong));
    auto sep = t.find("://");
    if (sep != std::string_view::npos && sep >= 1 && sep <= 16) {
        auto scheme_raw = t.substr(0, sep);
        bool ok = true;
        for (char c : scheme_raw) ok = ok && scheme_char(c);
        if (ok) return parse_link(ascii_lower(scheme_raw), t.substr(sep + 3));
    }
    std::string joined;
    auto plain = parse_plain(t, joined);
    if (!plain) return std::unexpected(plain.error());
    return plain_link_proxy(kind, false, *plain);
}

std::expected<ServerPort, ImportLineError> link_host_port(std::string_view text, bool port_lists) {
    auto hp = split_host_port(text);
    if (!hp) return std::unexpected(missing(trim(text).empty() ? "máy chủ" : "cổng"));
    auto server = parse_server(hp->host);
    if (!server) return std::unexpected(server.error());
    auto port = port_lists ? first_port(hp->port) : parse_port(hp->port);
    if (!port) return std::unexpected(port.error());
    return ServerPort{std::move(*server), *port};
}

LinkTail link_tail(std::string_view text) {
    LinkTail tail;
    auto hash = text.find('#');
    std::string_view before = text;
    if (hash != std::string_view::npos) {
        tail.fragment = percent_decode(text.substr(hash + 1));
        before = text.substr(0, hash);
    }
    auto q = before.find('?');
    if (q == std::string_view::npos) return tail;
    std::string_view query = before.substr(q + 1);
    std::size_t start = 0;
    while (true) {
        auto amp = query.find('&', start);
        auto piece =
            query.substr(start, amp == std::string_view::npos ? std::string_view::npos : amp - start);
        auto eq = piece.find('=');
        if (eq == std::string_view::npos)
            tail.query.emplace_back(percent_decode(piece), std::string());
        else
            tail.query.emplace_back(percent_decode(piece.substr(0, eq)),
                                    percent_decode(piece.substr(eq + 1)));
        if (amp == std::string_view::npos) break;
        start = amp + 1;
    }
    return tail;
}

std::expected<LinkParts, ImportLineError> split_link(std::string_view rest, bool port_lists) {
    auto auth_end = rest.find_first_of("#/?");
    auto authority = rest.substr(0, auth_end);
    std::optional<std::string> user_info;
    std::string_view host_port = authority;
    if (auto at = authority.rfind('@'); at != std::string_view::npos) {
        user_info = std::string(authority.substr(0, at));
        host_port = authority.substr(at + 1);
    }
    auto hp = link_host_port(host_port, port_lists);
    if (hp) {
        auto tail =
            link_tail(auth_end == std::string_view::npos ? std::string_view() : rest.substr(auth_end));
        return LinkParts{std::move(hp->server), hp->port, std::move(user_info), std::move(tail.query),
                         std::move(tail.fragment)};
    }
    // User info holding an unencoded "/", "?", "#" or "@": try every "@" from the last one.
    for (auto p = rest.rfind('@'); p != std::string_view::npos;
         p = p == 0 ? std::string_view::npos : rest.rfind('@', p - 1)) {
        auto end = rest.find_first_of("/?#@", p + 1);
        if (end != std::string_view::npos && rest[end] == '@') continue;
        auto candidate =
            rest.substr(p + 1, end == std::string_view::npos ? std::string_view::npos : end - p - 1);
        auto found = link_host_port(candidate, port_lists);
        if (!found) continue;
        auto tail = link_tail(end == std::string_view::npos ? std::string_view() : rest.substr(end));
        return LinkParts{std::move(found->server), found->port, std::string(rest.substr(0, p)),
                         std::move(tail.query), std::move(tail.fragment)};
    }
    return std::unexpected(hp.error());
}

model::Proxy plain_link_proxy(PlainKind kind, bool https, const PlainParts& parts) {
    auto owned = [](std::optional<std::string_view> s) {
        return s ? std::optional<std::string>(*s) : std::nullopt;
    };
    if (kind == PlainKind::Socks5)
        return make_proxy(std::nullopt, std::string(parts.server), parts.port,
                          model::protocol::Socks5{owned(parts.username), owned(parts.password)});
    std::optional<model::Tls> tls;
    if (https) tls = model::Tls{};
    return make_proxy(std::nullopt, std::string(parts.server), parts.port,
                      model::protocol::Http{owned(parts.username), owned(parts.password), std::move(tls)});
}

std::optional<std::string> name_from_fragment(const LinkParts& parts) {
    if (!parts.fragment) return std::nullopt;
    auto t = trim(*parts.fragment);
    if (t.empty()) return std::nullopt;
    return std::string(t);
}

}  // namespace kavrel::import
