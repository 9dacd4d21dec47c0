#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kavrel/import/common.hpp"
#include "kavrel/import/error.hpp"
#include "kavrel/import/link.hpp"
#include "kavrel/json/value.hpp"
#include "kavrel/model/keys.hpp"
#include "kavrel/model/proxy.hpp"

// The field vocabularies every import form shares: the words accepted, the value stored and the refusal.
namespace kavrel::import {

// An optional "+" and then ASCII digits only, read as a number that fits 64 bits; nothing is trimmed.
std::optional<std::uint64_t> parse_decimal(std::string_view text);

std::expected<std::uint16_t, ImportLineError> parse_port(std::string_view text);
// The first port of a list such as "443,8443-8500".
std::expected<std::uint16_t, ImportLineError> first_port(std::string_view text);

std::expected<model::protocol::Shadowsocks, ImportLineError> shadowsocks_protocol(
    std::string_view method, std::string password, std::optional<std::string> plugin,
    std::optional<std::string> plugin_opts);
std::expected<std::string, ImportLineError> ss_plugin_name(std::string_view name);
std::expected<std::string, ImportLineError> vmess_security(const std::optional<std::string>& word);

struct TransportInput {
    std::optional<std::string> network;
    std::optional<std::string> path;
    std::optional<std::string> host;
    std::optional<std::string> service_name;
    std::optional<std::string> header_type;
};
std::expected<std::optional<model::Transport>, ImportLineError> make_transport(const TransportInput& in);
std::expected<std::optional<model::Transport>, ImportLineError> transport_from_query(const QueryPairs& q);
model::Tls tls_from_query(const QueryPairs& q);
std::expected<std::optional<model::Tls>, ImportLineError> security_from_query(const QueryPairs& q,
                                                                              std::string_view default_word);
// REALITY settings whose public key and short id are in the form the engine takes.
std::expected<model::Reality, ImportLineError> reality_keys(std::string public_key,
                                                            std::optional<std::string> short_id);

struct Obfs {
    std::optional<std::string> obfs;
    std::optional<std::string> password;
};
std::expected<Obfs, ImportLineError> hysteria2_obfs(const std::optional<std::string>& obfs,
                                                    const std::optional<std::string>& password);
std::optional<std::uint32_t> parse_bandwidth(std::string_view text);
std::expected<std::optional<std::string>, ImportLineError> congestion_control(
    const std::optional<std::string>& w);
std::expected<std::optional<std::string>, ImportLineError> udp_relay_mode(
    const std::optional<std::string>& w);

bool parse_bool(std::string_view text);
std::vector<std::string> split_list(std::string_view text);
std::expected<std::string, ImportLineError> parse_uuid(std::string_view text);
std::optional<std::string> fingerprint_value(std::optional<std::string> text);

// Readers of one key of a JSON (or YAML) object; a non-object or a missing key reads as absent.
std::optional<std::string> json_value_text(const json::Value& obj, std::string_view key);
std::optional<std::string> json_text(const json::Value& obj, std::string_view key);
// The longest secret (a password, a UUID, a key, a user name) an entry may hold: as long as a line may be, so
// that a check or a connect never masks megabytes, whatever form the entry came in.
inline constexpr std::size_t kMaxSecretBytes = model::kMaxSecretBytes;
static_assert(kMaxSecretBytes == kMaxLineBytes);
// The refusal of a secret longer than that: "{key} dài quá 16384 byte".
ImportLineError secret_too_long(Words key);
// The refusal of a key's value the reader cannot take: "giá trị `{key}` không hợp lệ".
ImportLineError bad_value(Words key);
// json_value_text and json_text of a key that holds a secret: one longer than kMaxSecretBytes is refused
// before it is copied, and a mapping or a list is refused with bad_value, never read as no secret.
std::expected<std::optional<std::string>, ImportLineError> json_secret(const json::Value& obj, Words key);
std::expected<std::optional<std::string>, ImportLineError> json_secret_text(const json::Value& obj,
                                                                            Words key);
// A port's key names no secret: its bad value is vouched for.
std::expected<std::uint16_t, ImportLineError> json_port(const json::Value& obj, std::string_view key);
std::expected<std::optional<std::uint64_t>, ImportLineError> json_u64(const json::Value& obj, Words key);
// json_u64 for a 32-bit field: a larger value is refused with the text too_large.
std::expected<std::optional<std::uint32_t>, ImportLineError> json_u32(const json::Value& obj, Words key,
                                                                      Words too_large);
bool json_bool(const json::Value& obj, std::string_view key);
std::vector<std::string> json_list(const json::Value& obj, std::string_view key);
// The member's value, or nullptr (also for a non-object).
const json::Value* json_get(const json::Value& obj, std::string_view key);
// A number's JSON text as it was written.
std::string number_text(const json::Value& v);

}  // namespace kavrel::import
