/*
 * Builds a WireGuard proxy from the lines of a configuration block, and holds the field checks
 * that the YAML reader uses as well. parse_wireguard_block gathers raw values into
 * WireGuardFields, checks the endpoint, then hands the fields to build_wireguard, which validates
 * keys, addresses and MTU before it makes the protocol value. The first fault ends the work and
 * comes back as the error, so no partly filled proxy is returned.
 */
#include "kavrel/import/wireguard.hpp"

#include <arpa/inet.h>

#include <algorithm>
#include <array>
#include <cstdint>

#include "kavrel/import/common.hpp"
#include "kavrel/import/fields.hpp"
#include "kavrel/import/text.hpp"
#include "kavrel/model/ip.hpp"
#include "kavrel/model/keys.hpp"

namespace kavrel::import {
namespace {

constexpr std::string_view kReserved = "reserved không hợp lệ (cần 3 byte)";
constexpr std::string_view kMtu = "MTU không hợp lệ";

// Normalises an address to host/prefix, writing the host back through inet_ntop so that different
// spellings of one IPv6 address come out alike. Host bits below the prefix are kept. Text that is
// neither IPv4 nor IPv6 gives nullopt.
std::optional<std::string> address(std::string_view text) {
    auto t = trim(text);
    auto slash = t.find('/');
    auto addr = t.substr(0, slash);
    std::array<std::uint8_t, 16> buf{};
    int family;
    unsigned max;
    if (auto v4 = model::ip::parse_v4(addr)) {
        std::copy(v4->begin(), v4->end(), buf.begin());
        family = AF_INET, max = 32;
    } else if (auto v6 = model::ip::parse_v6(addr)) {
        buf = *v6;
        family = AF_INET6, max = 128;
    } else {
        return std::nullopt;
    }
    // Without a slash the address stands for a single host: /32 for IPv4, /128 for IPv6.
    unsigned prefix = max;
    if (slash != std::string_view::npos) {
        auto p = parse_decimal(t.substr(slash + 1));
        // Checked against the family's limit before the narrowing cast, so /33 is refused for IPv4
        // but accepted for IPv6.
        if (!p || *p > max) return std::nullopt;
        prefix = static_cast<unsigned>(*p);
    }
    char out[INET6_ADDRSTRLEN];
    inet_ntop(family, buf.data(), out, sizeof out);
    return std::string(out) + "/" + std::to_string(prefix);
}

}  // namespace

std::expected<std::string, ImportLineError> wireguard_key(std::string_view text, Words word) {
    auto t = trim(text);
    if (!model::is_wireguard_key(t)) return std::unexpected(bad_wireguard_key(word));
    return std::string(t);
}

std::expected<std::vector<std::string>, ImportLineError> wireguard_addresses(
    const std::vector<std::string>& list) {
    std::vector<std::string> out;
    for (const auto& item : list) {
        auto a = address(item);
        // Quoted where it is written as an address: a password pasted in its place stays hidden.
        if (!a)
            return std::unexpected(
                other("địa chỉ không hợp lệ: ",
                      vouch(redact::Vouch::Address, cut_chars(trim(item), cut::kAddress))));
        out.push_back(std::move(*a));
    }
    return out;
}

// Accepts two spellings of the same three bytes: "1, 2, 3" is read as decimal numbers because it
// has a comma, and "AQID" is decoded as base64 to 1, 2, 3. A different count of bytes is refused
// in both.
std::expected<std::vector<std::uint8_t>, ImportLineError> parse_reserved(std::string_view text) {
    auto t = trim(text);
    std::vector<std::uint8_t> out;
    if (t.find(',') != std::string_view::npos) {
        for (const auto& piece : [&] {
                 std::vector<std::string_view> v;
                 std::size_t start = 0;
                 while (true) {
                     auto c = t.find(',', start);
                     v.push_back(
                         t.substr(start, c == std::string_view::npos ? std::string_view::npos : c - start));
                     // The last piece runs to the end of the text and is kept even when empty, so
                     // "1,2,3," makes four pieces and cannot pass.
                     if (c == std::string_view::npos) break;
                     start = c + 1;
                 }
                 return v;
             }()) {
            auto n = parse_decimal(trim(piece));
            if (!n || *n > 255) return std::unexpected(other(kReserved));
            out.push_back(static_cast<std::uint8_t>(*n));
        }
        if (out.size() != 3) return std::unexpected(other(kReserved));
        return out;
    }
    auto bytes = decode_base64(t);
    if (!bytes || bytes->size() != 3) return std::unexpected(other(kReserved));
    return std::vector<std::uint8_t>(bytes->begin(), bytes->end());
}

// Keys and addresses arrive as raw text and are validated here. f.reserved is passed on without a
// check, so callers must settle it first, as parse_wireguard_block does through parse_reserved.
std::expected<model::protocol::WireGuard, ImportLineError> build_wireguard(const WireGuardFields& f) {
    if (!f.private_key) return std::unexpected(missing("PrivateKey"));
    auto priv = wireguard_key(*f.private_key, "PrivateKey");
    if (!priv) return std::unexpected(priv.error());
    if (!f.peer_public_key) return std::unexpected(missing("PublicKey của peer"));
    auto pub = wireguard_key(*f.peer_public_key, "PublicKey");
    if (!pub) return std::unexpected(pub.error());
    std::optional<std::string> psk;
    if (f.pre_shared_key) {
        auto k = wireguard_key(*f.pre_shared_key, "PresharedKey");
        if (!k) return std::unexpected(k.error());
        psk = *k;
    }
    if (f.local_address.empty()) return std::unexpected(missing("Address"));
    auto addrs = wireguard_addresses(f.local_address);
    if (!addrs) return std::unexpected(addrs.error());
    // An absent MTU is passed on as absent; a given one must lie within 576 to 65535.
    if (f.mtu && (*f.mtu < 576 || *f.mtu > 65535)) return std::unexpected(other(kMtu));
    return model::protocol::WireGuard{*priv, *pub, psk, std::move(*addrs), f.mtu, f.reserved};
}

std::expected<model::Proxy, ImportLineError> parse_wireguard_block(
    const std::vector<std::string_view>& lines) {
    enum class Section { Interface, Peer, Ignored };
    // Keys ahead of the first header count as [Interface].
    Section section = Section::Interface;
    int peers = 0;
    WireGuardFields f;
    std::optional<std::string> endpoint;
    for (auto raw : lines) {
        auto line = trim(raw);
        if (line.empty() || line.starts_with('#') || line.starts_with(';')) continue;
        if (line.size() >= 2 && line.front() == '[' && line.back() == ']') {
            auto inside = trim(line.substr(1, line.size() - 2));
            if (iequals(inside, "interface")) {
                section = Section::Interface;
            } else if (iequals(inside, "peer")) {
                // The protocol value has room for one peer, so keys below a second [Peer] are
                // skipped.
                section = peers == 0 ? Section::Peer : Section::Ignored;
                ++peers;
            } else {
                section = Section::Ignored;
            }
            continue;
        }
        // Splitting at the first '=' keeps the padding of a base64 key: "PrivateKey = abc=" gives
        // the value "abc=".
        auto eq = line.find('=');
        if (eq == std::string_view::npos || section == Section::Ignored) continue;
        auto key = ascii_lower(trim(line.substr(0, eq)));
        std::string value(trim(line.substr(eq + 1)));
        // Looked at before the section is, so it is accepted under [Interface] as well as under
        // the first [Peer].
        if (key == "reserved") {
            auto r = parse_reserved(value);
            if (!r) return std::unexpected(r.error());
            f.reserved = std::move(*r);
        } else if (section == Section::Interface) {
            if (key == "privatekey") {
                f.private_key = value;
            } else if (key == "address") {
                // Address lines add up, whereas a repeated single-valued key keeps its last value.
                for (auto& a : split_list(value)) f.local_address.push_back(std::move(a));
            } else if (key == "mtu") {
                auto m = parse_decimal(value);
                // This bound protects the cast to 32 bits; build_wireguard applies the real range.
                if (!m || *m > 0xFFFFFFFF) return std::unexpected(other(kMtu));
                f.mtu = static_cast<std::uint32_t>(*m);
            }
        } else if (key == "publickey") {
            f.peer_public_key = value;
        } else if (key == "presharedkey") {
            f.pre_shared_key = value;
        } else if (key == "endpoint") {
            endpoint = value;
        }
    }
    if (peers == 0) return std::unexpected(missing("[Peer]"));
    if (!endpoint) return std::unexpected(missing("Endpoint"));
    auto hp = split_host_port(*endpoint);
    if (!hp) return std::unexpected(missing("cổng của Endpoint"));
    auto server = parse_server(hp->host);
    if (!server) return std::unexpected(server.error());
    auto port = parse_port(hp->port);
    if (!port) return std::unexpected(port.error());
    auto proto = build_wireguard(f);
    if (!proto) return std::unexpected(proto.error());
    return make_proxy(std::nullopt, *server, *port, std::move(*proto));
}

}  // namespace kavrel::import
