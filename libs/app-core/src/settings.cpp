#include "kavrel/core/settings.hpp"
#include "kavrel/platform/read_file.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <fstream>
#include <iterator>
#include <span>

#include "kavrel/json/parse.hpp"
#include "kavrel/model/routing_json.hpp"
#include "kavrel/runner/write_config.hpp"

namespace kavrel::core {

namespace {

constexpr std::array<std::string_view, 20> kFields = {
    "mode",          "ipv6",          "bypassLan",   "dns",         "killSwitch",      "autostart",
    "autoConnect",   "lastProxyId",   "theme",       "language",    "lastSeenVersion", "autoCheckUpdate",
    "rotateEnabled", "rotateMinutes", "rotateGroup", "rotateOrder", "rotateSkipDead",  "rotateUseIpLink",
    "hotkeys",       "routing"};

using Result = std::expected<void, json::Error>;

Result read_bool(const json::Value& v, bool& out) {
    if (v.type != json::Type::Bool) return std::unexpected(json::invalid_type(v, "a boolean"));
    out = v.boolean;
    return {};
}

Result read_string(const json::Value& v, std::string& out) {
    if (!v.is_string()) return std::unexpected(json::invalid_type(v, "a string"));
    out = v.text;
    return {};
}

Result read_opt_string(const json::Value& v, std::optional<std::string>& out) {
    if (v.is_null()) {
        out.reset();
        return {};
    }
    if (!v.is_string()) return std::unexpected(json::invalid_type(v, "a string or null"));
    out = v.text;
    return {};
}

// A word of a table of names in the order of the enum's values.
template <class E, std::size_t N>
Result read_word(const json::Value& v, const std::array<std::string_view, N>& names, E& out) {
    if (!v.is_string()) return std::unexpected(json::invalid_type(v, "a string"));
    auto it = std::find(names.begin(), names.end(), v.text);
    if (it == names.end()) return std::unexpected(json::unknown_variant(v.text, names));
    out = static_cast<E>(it - names.begin());
    return {};
}

// The IPv6 and DNS choices share their names with the pipe (ipc::kIpv6ChoiceNames, model::kDnsChoiceNames).
constexpr std::array<std::string_view, 2> kModes = {"tun", "systemProxy"};
constexpr std::array<std::string_view, 3> kThemes = {"system", "light", "dark"};
constexpr std::array<std::string_view, 2> kOrders = {"sequential", "random"};

Result read_field(std::string_view key, const json::Value& v, Settings& s) {
    if (key == "mode") return read_word(v, kModes, s.mode);
    if (key == "ipv6") return read_word(v, ipc::kIpv6ChoiceNames, s.ipv6);
    if (key == "bypassLan") return read_bool(v, s.bypass_lan);
    if (key == "dns") return read_word(v, model::kDnsChoiceNames, s.dns);
    if (key == "killSwitch") return read_bool(v, s.kill_switch);
    if (key == "autostart") return read_bool(v, s.autostart);
    if (key == "autoConnect") return read_bool(v, s.auto_connect);
    if (key == "lastProxyId") {
        if (v.is_null()) {
            s.last_proxy_id.reset();
        } else if (v.type == json::Type::Int) {
            s.last_proxy_id = v.integer;
        } else if (v.type == json::Type::Uint && v.uinteger <= static_cast<std::uint64_t>(INT64_MAX)) {
            s.last_proxy_id = static_cast<std::int64_t>(v.uinteger);
        } else {
            return std::unexpected(json::invalid_type(v, "i64 or null"));
        }
        return {};
    }
    if (key == "theme") return read_word(v, kThemes, s.theme);
    if (key == "language") return read_string(v, s.language);
    if (key == "lastSeenVersion") return read_opt_string(v, s.last_seen_version);
    if (key == "autoCheckUpdate") return read_bool(v, s.auto_check_update);
    if (key == "rotateEnabled") return read_bool(v, s.rotate_enabled);
    if (key == "rotateMinutes") {
        if (v.type != json::Type::Uint || v.uinteger > 0xFFFFFFFFull)
            return std::unexpected(json::invalid_type(v, "u32"));
        s.rotate_minutes = static_cast<std::uint32_t>(v.uinteger);
        return {};
    }
    if (key == "rotateGroup") return read_opt_string(v, s.rotate_group);
    if (key == "rotateOrder") return read_word(v, kOrders, s.rotate_order);
    if (key == "rotateSkipDead") return read_bool(v, s.rotate_skip_dead);
    if (key == "rotateUseIpLink") return read_bool(v, s.rotate_use_ip_link);
    if (key == "hotkeys") return read_bool(v, s.hotkeys);
    if (key == "routing") {
        // A bad routing alone falls back to the default; the rest of the document stands.
        s.routing = model::Routing::make_default();
        if (auto r = model::read_routing(v))
            if (auto n = r->normalize()) s.routing = std::move(*n);
        return {};
    }
    return {};
}

}  // namespace

std::string_view to_name(ConnMode m) {
    return kModes[static_cast<std::size_t>(m)];
}
std::string_view to_name(Theme t) {
    return kThemes[static_cast<std::size_t>(t)];
}
std::string_view to_name(RotateOrder o) {
    return kOrders[static_cast<std::size_t>(o)];
}

std::expected<Settings, json::Error> Settings::from_json(const json::Value& value) {
    if (!value.is_object()) return std::unexpected(json::invalid_type(value, "struct Settings"));
    Settings s;
    s.routing = model::Routing{};  // an absent key gives an empty routing
    std::array<bool, kFields.size()> seen{};
    for (const auto& m : value.object) {
        auto it = std::find(kFields.begin(), kFields.end(), m.key);
        if (it == kFields.end()) continue;
        auto index = static_cast<std::size_t>(it - kFields.begin());
        if (seen[index]) return std::unexpected(json::duplicate_field(m.key).at(m.key_end));
        seen[index] = true;
        if (auto r = read_field(m.key, m.value, s); !r) return std::unexpected(r.error().at(m.value.end));
    }
    return s;
}

std::expected<Settings, json::Error> parse_settings(std::string_view text) {
    json::ParseOptions options;
    options.max_depth = 127;
    auto value = json::parse(text, options);
    if (!value) return std::unexpected(std::move(value.error()));
    return Settings::from_json(*value);
}

Settings Settings::load(const std::filesystem::path& path) {
    auto text = platform::read_file(path);
    if (!text) return Settings{};
    auto s = parse_settings(*text);
    return s ? std::move(*s) : Settings{};
}

json::Doc Settings::to_json() const {
    json::Doc d = json::Doc::object();
    auto opt = [](const auto& o) { return o ? json::Doc(*o) : json::Doc(nullptr); };
    d["mode"] = to_name(mode);
    d["ipv6"] = ipc::to_name(ipv6);
    d["bypassLan"] = bypass_lan;
    d["dns"] = model::to_name(dns);
    d["killSwitch"] = kill_switch;
    d["autostart"] = autostart;
    d["autoConnect"] = auto_connect;
    d["lastProxyId"] = opt(last_proxy_id);
    d["theme"] = to_name(theme);
    d["language"] = language;
    d["lastSeenVersion"] = opt(last_seen_version);
    d["autoCheckUpdate"] = auto_check_update;
    d["rotateEnabled"] = rotate_enabled;
    d["rotateMinutes"] = rotate_minutes;
    d["rotateGroup"] = opt(rotate_group);
    d["rotateOrder"] = to_name(rotate_order);
    d["rotateSkipDead"] = rotate_skip_dead;
    d["rotateUseIpLink"] = rotate_use_ip_link;
    d["hotkeys"] = hotkeys;
    d["routing"] = model::to_doc(routing);
    return d;
}

std::expected<void, std::string> Settings::save(const std::filesystem::path& path) const {
    json::Doc doc;
    try {
        doc = to_json();
    } catch (const std::exception&) {
        return std::unexpected(std::string(kSaveDataFailed));
    }
    if (auto r = runner::write_config(path, doc); !r)
        return std::unexpected(fmt::format(fmt::runtime(kSaveFileFailed), r.error().text()));
    return {};
}

}  // namespace kavrel::core
