#include "kavrel/import/link.hpp"

#include "kavrel/import/fields.hpp"
#include "kavrel/import/text.hpp"
#include "kavrel/url/link_authority.hpp"

namespace kavrel::import {
namespace {

bool scheme_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' ||
           c == '-' || c == '.';
}

// The host and port of a link's authority as the text reads, user information left out.
std::string_view authority_host_port(std::string_view rest) {
    // The masks of a refused link read its user information the same way.
    auto a = url::link_authority(rest);
    return rest.substr(a.host_begin, a.host_end - a.host_begin);
}

// What the reader of links takes from a link: its scheme, and the server and port of its authority where its
// user information reads as credentials (swapped, the "port" is a password).
Taken link_taken(std::string_view scheme, std::string_view rest) {
    auto a = url::link_authority(rest);
    auto hp = split_host_port(rest.substr(a.host_begin, a.host_end - a.host_begin));
    if (!hp ||
        (a.user_end != url::LinkAuthority::npos && !credentials_first(rest.substr(0, a.user_end), hp->host)))
        return taken(scheme, {}, {});
    return taken(scheme, hp->host, hp->port, link_port_form(ascii_lower(scheme)));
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
        if (ok) {
            auto rest = t.substr(sep + 3);
            const std::string scheme = ascii_lower(scheme_raw);
            auto proxy = parse_link(scheme, rest);
            if (!proxy) {
                // Words after a link's address (a note pasted beside it) are no part of it: the line is
                // refused for them, not for the port or the credentials they would have been read as. A
                // VMess link has no address, only its Base64 body, whose decoding tells what is wrong.
                const bool words_after = scheme != "vmess" && has_white_space(authority_host_port(rest));
                auto error = words_after ? other("có khoảng trắng trong dòng") : std::move(proxy.error());
                return std::unexpected(with_taken(std::move(error), link_taken(scheme_raw, rest)));
            }
            return proxy;
        }
    }
    std::string joined;
    auto plain = parse_plain(t, joined);
    if (!plain) return std::unexpected(plain.error());
    return plain_link_proxy(kind, false, *plain);
}

std::expected<ServerPort, ImportLineError> link_host_port(std::string_view text, bool port_lists) {
    auto hp = split_host_port(text);
    if (!hp) return std::unexpected(trim(text).empty() ? missing("máy chủ") : missing("cổng"));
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
    auto host_port = authority_host_port(rest);
    auto host_begin = static_cast<std::size_t>(host_port.data() - rest.data());
    std::optional<std::string> user_info;
    if (host_begin > 0) user_info = std::string(rest.substr(0, host_begin - 1));
    auto hp = link_host_port(host_port, port_lists);
    if (!hp) return std::unexpected(hp.error());
    auto tail = link_tail(rest.substr(host_begin + host_port.size()));
    return LinkParts{std::move(hp->server), hp->port, std::move(user_info), std::move(tail.query),
                     std::move(tail.fragment)};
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
