#pragma once

#include <cstdint>
#include <string>

// The nftables command batches of the kill switch. Each batch is applied by one nft_run_cmd_from_buffer
// call, which the kernel commits as one transaction: all of it or nothing.
namespace kavrel::firewall {

// The table (flags owner), its two base chains with policy drop, the TUN chains (empty) and every
// allowance; the engine's own ranges (its TUN subnets, its fake-IP ranges) only through the TUN chain
// tun_only, whatever the local-network allowance.
std::string base_ruleset(const std::string& table, std::uint32_t mark, bool allow_lan);

// Empties the TUN chains and lets the interface with this index through them (the engine's own ranges
// included); with allow_lan also DNS to the local network, which the base allowance leaves out.
std::string tun_ruleset(const std::string& table, std::uint32_t ifindex, bool allow_lan);

// Empties the TUN chains: the engine is gone.
std::string closed_tun_ruleset(const std::string& table);

}  // namespace kavrel::firewall
