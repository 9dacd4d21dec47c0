#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "kavrel/ipc/protocol.hpp"
#include "kavrel/json/error.hpp"
#include "kavrel/json/value.hpp"
#include "kavrel/json/writer.hpp"
#include "kavrel/model/routing.hpp"

namespace kavrel::core {

enum class ConnMode { Tun, SystemProxy };       // "tun", "systemProxy"
using Ipv6Choice = ipc::Ipv6Choice;             // "block", "allow"
using DnsChoice = model::DnsChoice;             // "cloudflare", "google", "quad9"
enum class Theme { System, Light, Dark };       // "system", "light", "dark"
enum class RotateOrder { Sequential, Random };  // "sequential", "random"

std::string_view to_name(ConnMode m);
std::string_view to_name(Theme t);
std::string_view to_name(RotateOrder o);

// The GUI program's settings, stored whole as settings.json with camelCase keys.
struct Settings {
    ConnMode mode = ConnMode::Tun;
    Ipv6Choice ipv6 = Ipv6Choice::Block;
    bool bypass_lan = true;
    DnsChoice dns = DnsChoice::Cloudflare;
    bool kill_switch = true;
    bool autostart = false;
    bool auto_connect = false;
    std::optional<std::int64_t> last_proxy_id;
    Theme theme = Theme::System;
    std::string language = "auto";
    std::optional<std::string> last_seen_version;
    bool auto_check_update = true;
    bool rotate_enabled = false;
    std::uint32_t rotate_minutes = 10;
    std::optional<std::string> rotate_group;
    RotateOrder rotate_order = RotateOrder::Sequential;
    bool rotate_skip_dead = true;
    bool rotate_use_ip_link = false;
    bool hotkeys = true;
    model::Routing routing = model::Routing::make_default();
    bool operator==(const Settings&) const = default;

    // settings.json read at start: a missing, unreadable or invalid file gives the defaults, silently.
    static Settings load(const std::filesystem::path& path);
    // A record from a parsed value (a restored backup).
    static std::expected<Settings, json::Error> from_json(const json::Value& value);
    // Every key, an absent optional as null; keys come out sorted.
    json::Doc to_json() const;
    // The same keys and values in declaration order, compact: the form the page receives.
    void write(json::Writer& w) const;
    // Writes settings.json whole and atomically; the Vietnamese failure text otherwise.
    std::expected<void, std::string> save(const std::filesystem::path& path) const;
    Settings clone() const { return *this; }
};

// Settings::from_json over a whole text, with the reading rules of settings.json (no byte-order mark, no
// repeated field, nothing after the value, nesting below 128).
std::expected<Settings, json::Error> parse_settings(std::string_view text);

inline constexpr std::string_view kSaveDataFailed = "Không ghi được dữ liệu";
inline constexpr std::string_view kSaveFileFailed = "Không ghi được tệp: {}";

}  // namespace kavrel::core
