#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kavrel/import/error.hpp"
#include "kavrel/model/proxy.hpp"

namespace kavrel::import {

// What every WireGuard form collects before the shared checks.
struct WireGuardFields {
    std::vector<std::string> local_address;
    std::optional<std::string> private_key;
    std::optional<std::string> peer_public_key;
    std::optional<std::string> pre_shared_key;
    std::optional<std::vector<std::uint8_t>> reserved;
    std::optional<std::uint32_t> mtu;
};

// The lines of one block, the "[Interface]" line first.
std::expected<model::Proxy, ImportLineError> parse_wireguard_block(
    const std::vector<std::string_view>& lines);
std::expected<model::protocol::WireGuard, ImportLineError> build_wireguard(const WireGuardFields& f);
// "1, 2, 3" or the Base64 of three bytes.
std::expected<std::vector<std::uint8_t>, ImportLineError> parse_reserved(std::string_view text);
// Standard Base64 of exactly 32 bytes, kept as written.
std::expected<std::string, ImportLineError> wireguard_key(std::string_view text, Words word);
std::expected<std::vector<std::string>, ImportLineError> wireguard_addresses(
    const std::vector<std::string>& list);

}  // namespace kavrel::import
