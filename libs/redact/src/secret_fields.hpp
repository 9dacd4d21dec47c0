#pragma once

#include <string>
#include <vector>

#include "kavrel/model/proxy.hpp"

namespace kavrel::redact::detail {

// The secret fields of each kind of protocol, in the order they are collected, present ones only. One
// overload per kind and no other: std::visit over a protocol of a kind added later fails to compile until
// its secret fields are named here.
struct SecretFields {
    std::vector<std::string>& out;

    void operator()(const model::protocol::Http& p) const;
    void operator()(const model::protocol::Socks5& p) const;
    void operator()(const model::protocol::Shadowsocks& p) const;
    void operator()(const model::protocol::Vmess& p) const;
    void operator()(const model::protocol::Vless& p) const;
    void operator()(const model::protocol::Trojan& p) const;
    void operator()(const model::protocol::Hysteria2& p) const;
    void operator()(const model::protocol::Tuic& p) const;
    void operator()(const model::protocol::WireGuard& p) const;
};

}  // namespace kavrel::redact::detail

namespace kavrel::redact {

// What a protocol's keys add to its secret fields: each key of a Shadowsocks 2022 password on its own, and
// the bytes of every key, whatever their number, in hex and in the Base64 variants it was not written in.
std::vector<std::string> key_forms(const model::Protocol& protocol);

}  // namespace kavrel::redact
