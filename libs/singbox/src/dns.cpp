/*
 * Translates the user's remote DNS text into the engine's server object. The text is trimmed,
 * completed to a URL if needed, parsed, and then checked part by part, with the host brought to
 * one canonical spelling. Every refusal passes through one helper that pairs a reason with the
 * masked input, so user information in the text does not reach a message.
 */
#include "kavrel/singbox/dns.hpp"

#include <arpa/inet.h>

#include <algorithm>
#include <array>
#include <string>

#include <fmt/core.h>

#include "kavrel/model/value.hpp"
#include "kavrel/redact/mask.hpp"
#include "kavrel/text/ascii.hpp"
#include "kavrel/text/trim.hpp"
#include "kavrel/url/url.hpp"

namespace kavrel::singbox::dns {

// Cloudflare leaves the switch and shares the return below with any value outside the enumerators,
// so there is one place that defines the default.
std::string_view url_of(model::DnsChoice choice) {
    switch (choice) {
        case model::DnsChoice::Google:
            return "https://8.8.8.8/dns-query";
        case model::DnsChoice::Quad9:
            return "https://9.9.9.9/dns-query";
        case model::DnsChoice::Cloudflare:
            break;
    }
    return kDefaultRemote;
}

namespace {

constexpr std::string_view kEmpty = "trống";
constexpr std::string_view kUnreadable = "không đọc được";
constexpr std::string_view kScheme = "kiểu không hỗ trợ";
constexpr std::string_view kAccount = "không được có tài khoản hoặc #";
constexpr std::string_view kNoHost = "thiếu máy chủ";
constexpr std::string_view kZeroPort = "cổng bằng 0";
constexpr std::string_view kPath = "chỉ DNS https/h3 mới có đường dẫn";

// The matched scheme is written unchanged as the server's "type", so each entry must also be a
// type name the engine knows.
constexpr std::array<std::string_view, 6> kSchemes = {"udp", "tcp", "tls", "https", "h3", "quic"};

// RFC 5952 text, the same form the routing values use (only IPv4-mapped addresses keep a dotted tail).
std::string ipv6_text(const std::array<unsigned char, 16>& bytes) {
    model::IpNet net;
    net.family = model::IpNet::Family::V6;
    std::copy(bytes.begin(), bytes.end(), net.address.begin());
    // The full prefix marks a single address, which is printed without "/128"; the "server" field
    // takes an address, not a network.
    net.prefix = 128;
    return model::to_string(net);
}

// An IP address in its canonical text, or the name in ASCII lower case.
std::string server_text(const url::Host& host) {
    if (auto* v4 = std::get_if<url::host::Ipv4>(&host)) return url::serialize(*v4);
    if (auto* v6 = std::get_if<url::host::Ipv6>(&host)) {
        std::array<unsigned char, 16> bytes{};
        // Each piece holds 16 bits and goes out high byte first: 0x2606 becomes 0x26, 0x06.
        for (std::size_t i = 0; i < 8; ++i) {
            bytes[2 * i] = static_cast<unsigned char>(v6->pieces[i] >> 8);
            bytes[2 * i + 1] = static_cast<unsigned char>(v6->pieces[i] & 0xFF);
        }
        return ipv6_text(bytes);
    }
    std::string name = std::get<url::host::Name>(host).text;
    // Hosts of the schemes other than https stay as written, so addresses arrive here as names.
    std::array<unsigned char, 16> bytes{};
    // Reading and printing the address again gives its standard form. A text that is not four
    // decimal parts fails here and is tried as IPv6, then kept as a name.
    if (inet_pton(AF_INET, name.c_str(), bytes.data()) == 1) {
        char buf[INET_ADDRSTRLEN];
        inet_ntop(AF_INET, bytes.data(), buf, sizeof buf);
        return buf;
    }
    if (inet_pton(AF_INET6, name.c_str(), bytes.data()) == 1) return ipv6_text(bytes);
    return text::ascii_lower(name);
}

}  // namespace

std::expected<json::Doc, BuildError> remote_server(std::string_view text, std::string_view tag,
                                                   std::string_view detour) {
    // The text as passed in, its user information masked: refusals are shown and logged.
    auto refuse = [text](std::string_view reason) {
        return std::unexpected(BuildError{build_error::InvalidRemoteDns{
            fmt::format("{} ({})", reason, redact::mask_address_userinfo(text))}});
    };
    std::string_view trimmed = text::trim(text);
    if (trimmed.empty()) return refuse(kEmpty);
    std::string full(trimmed);
    // A bare address is not a URL, so plain UDP is assumed before parsing.
    if (full.find("://") == std::string::npos) full = "udp://" + full;

    auto parsed = url::parse(full);
    if (!parsed) return refuse(kUnreadable);
    const url::Url& u = *parsed;
    bool known = false;
    for (auto s : kSchemes) known = known || u.scheme == s;
    if (!known) return refuse(kScheme);
    // The fragment is tested for presence, not for content.
    if (!u.username.empty() || !u.password.empty() || u.fragment) return refuse(kAccount);
    if (!u.host) return refuse(kNoHost);
    if (auto* n = std::get_if<url::host::Name>(&*u.host); n && n->text.empty()) return refuse(kNoHost);

    json::Doc server = json::Doc::object();
    server["type"] = u.scheme;
    server["tag"] = tag;
    server["server"] = server_text(*u.host);
    // Without a port the key is left out and the engine uses the default of the server type.
    if (u.port) {
        if (*u.port == 0) return refuse(kZeroPort);
        server["server_port"] = *u.port;
    }
    bool with_path = u.scheme == "https" || u.scheme == "h3";
    // The query belongs to the request path: "/dns-query?x=1" is kept whole. A lone "/" carries
    // nothing and is dropped, which leaves the engine's default path in force.
    if (with_path) {
        std::string path = u.path;
        if (u.query) path += "?" + *u.query;
        if (!path.empty() && path != "/") server["path"] = path;
    } else if ((!u.path.empty() && u.path != "/") || u.query) {
        return refuse(kPath);
    }
    // The detour names the outbound that carries the queries; build_config passes "proxy" so that
    // they leave through the tunnel.
    server["detour"] = detour;
    return server;
}

}  // namespace kavrel::singbox::dns
