#include "kavrel/desktop_proxy/gnome_settings.hpp"

#define G_SETTINGS_ENABLE_BACKEND
#include <gio/gsettingsbackend.h>

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <iterator>

#include "kavrel/desktop_proxy/bus_wait.hpp"
#include "kavrel/desktop_proxy/desktop_bypass.hpp"
#include "kavrel/desktop_proxy/proxy_values.hpp"
#include "kavrel/desktop_proxy/variant_ptr.hpp"
#include "kavrel/json/parse.hpp"
#include "kavrel/json/write_file.hpp"
#include "kavrel/json/writer.hpp"
#include "kavrel/platform/read_file.hpp"

namespace kavrel::desktop_proxy {

namespace {

// How long the wait for the writes already sent may take, whatever the bus and dconf do; the bus's dropping
// of ended connections has most of it, dconf's writer the rest at least.
constexpr auto kWritesSentWait = std::chrono::milliseconds(2000);
constexpr auto kDconfAnswer = std::chrono::milliseconds(500);

// Every key a GnomeProxy holds, as dconf names it below the schema's path.
constexpr std::string_view kKeyNames[] = {"mode",       "ignore-hosts", "http/host",  "http/port",
                                          "https/host", "https/port",   "socks/host", "socks/port"};

VariantPtr value_of(GSettings* settings, const char* key, bool defaults) {
    return VariantPtr(defaults ? g_settings_get_default_value(settings, key)
                               : g_settings_get_value(settings, key));
}

std::string text_of(GSettings* settings, const char* key, bool defaults) {
    auto v = value_of(settings, key, defaults);
    if (!v || !g_variant_is_of_type(v.get(), G_VARIANT_TYPE_STRING)) return {};
    return g_variant_get_string(v.get(), nullptr);
}

GnomeProxy::Endpoint endpoint_of(GSettings* settings, bool defaults) {
    GnomeProxy::Endpoint e;
    e.host = text_of(settings, "host", defaults);
    auto port = value_of(settings, "port", defaults);
    if (port && g_variant_is_of_type(port.get(), G_VARIANT_TYPE_INT32))
        e.port = g_variant_get_int32(port.get());
    return e;
}

// A key's value as GSettings takes it; none for a reset.
VariantPtr variant_of(const GnomeKeyWrite::Value& value) {
    GVariant* made = nullptr;
    if (const auto* text = std::get_if<std::string>(&value)) {
        made = g_variant_new_string(text->c_str());
    } else if (const auto* number = std::get_if<int>(&value)) {
        made = g_variant_new_int32(*number);
    } else if (const auto* hosts = std::get_if<std::vector<std::string>>(&value)) {
        std::vector<const char*> items;
        for (const auto& h : *hosts) items.push_back(h.c_str());
        made = g_variant_new_strv(items.data(), static_cast<gssize>(items.size()));
    } else {
        return VariantPtr(nullptr);
    }
    return VariantPtr(g_variant_ref_sink(made));
}

}  // namespace

std::optional<GnomeSettings> GnomeSettings::open() {
    return open_tree(false);
}

std::optional<GnomeSettings> GnomeSettings::open_tree(bool delayed) {
    GSettingsSchemaSource* source = g_settings_schema_source_get_default();
    if (source == nullptr) return std::nullopt;
    GSettingsSchema* schema = g_settings_schema_source_lookup(source, "org.gnome.system.proxy", TRUE);
    if (schema == nullptr) return std::nullopt;
    Ptr root(g_settings_new_full(schema, nullptr, nullptr));
    g_settings_schema_unref(schema);
    // Children made after the delay share the root's delayed backend: one apply sends every key at once.
    if (delayed) g_settings_delay(root.get());
    Ptr http(g_settings_get_child(root.get(), "http"));
    Ptr https(g_settings_get_child(root.get(), "https"));
    Ptr socks(g_settings_get_child(root.get(), "socks"));
    return GnomeSettings(std::move(root), std::move(http), std::move(https), std::move(socks));
}

GnomeProxy GnomeSettings::read(bool defaults) const {
    GnomeProxy g;
    g.mode = text_of(root_.get(), "mode", defaults);
    g.http = endpoint_of(http_.get(), defaults);
    g.https = endpoint_of(https_.get(), defaults);
    g.socks = endpoint_of(socks_.get(), defaults);
    auto hosts = value_of(root_.get(), "ignore-hosts", defaults);
    if (hosts && g_variant_is_of_type(hosts.get(), G_VARIANT_TYPE_STRING_ARRAY)) {
        gsize n = 0;
        const gchar** items = g_variant_get_strv(hosts.get(), &n);
        for (gsize i = 0; i < n; ++i) g.ignore_hosts.emplace_back(items[i]);
        g_free(items);
    }
    return g;
}

std::pair<GSettings*, const char*> GnomeSettings::key_of(std::string_view name) const {
    auto slash = name.find('/');
    if (slash == std::string_view::npos) return {root_.get(), name == "mode" ? "mode" : "ignore-hosts"};
    std::string_view child = name.substr(0, slash);
    GSettings* settings = child == "http" ? http_.get() : child == "https" ? https_.get() : socks_.get();
    return {settings, name.ends_with("/host") ? "host" : "port"};
}

std::vector<std::string> GnomeSettings::unset_keys() const {
    std::vector<std::string> out;
    for (auto name : kKeyNames) {
        auto [settings, key] = key_of(name);
        VariantPtr user(g_settings_get_user_value(settings, key));
        if (!user) out.emplace_back(name);
    }
    return out;
}

std::vector<GnomeKeyWrite> gnome_writes(const GnomeProxy& proxy, const std::vector<std::string>& reset) {
    std::vector<GnomeKeyWrite> out;
    auto add = [&](std::string key, GnomeKeyWrite::Value value) {
        if (std::find(reset.begin(), reset.end(), key) != reset.end()) value = std::monostate{};
        out.push_back(GnomeKeyWrite{std::move(key), std::move(value)});
    };
    const bool on = proxy.mode == "manual";
    if (!on) add("mode", proxy.mode);
    for (auto [name, ep] : {std::pair{"http", &proxy.http}, std::pair{"https", &proxy.https},
                            std::pair{"socks", &proxy.socks}}) {
        add(fmt::format("{}/host", name), ep->host);
        add(fmt::format("{}/port", name), ep->port);
    }
    add("ignore-hosts", proxy.ignore_hosts);
    if (on) add("mode", proxy.mode);
    return out;
}

namespace {

const GnomeKeyWrite::Value& value_in(const std::vector<GnomeKeyWrite>& writes, std::string_view key) {
    return std::find_if(writes.begin(), writes.end(), [&](const auto& w) { return w.key == key; })->value;
}

bool named(const std::vector<std::string>& names, std::string_view key) {
    return std::find(names.begin(), names.end(), key) != names.end();
}

// Puts one key's value, as gnome_writes gives it, into proxy.
void put_key(GnomeProxy& proxy, std::string_view key, const GnomeKeyWrite::Value& value) {
    if (std::holds_alternative<std::monostate>(value)) return;
    if (key == "mode") {
        proxy.mode = std::get<std::string>(value);
    } else if (key == "ignore-hosts") {
        proxy.ignore_hosts = std::get<std::vector<std::string>>(value);
    } else {
        auto& ep = key.starts_with("https/")  ? proxy.https
                   : key.starts_with("http/") ? proxy.http
                                              : proxy.socks;
        if (key.ends_with("/host")) {
            ep.host = std::get<std::string>(value);
        } else {
            ep.port = std::get<int>(value);
        }
    }
}

// The bypass list the user is left with: ours as they edited it, their own entries in it and ours out.
std::vector<std::string> users_hosts(const GnomeProxy& current, const GnomeSnapshot& record) {
    return users_bypass(record.user.ignore_hosts, record.written.ignore_hosts, current.ignore_hosts);
}

}  // namespace

std::vector<std::string> keys_of_ours(const GnomeProxy& current,
                                      const std::vector<std::string>& current_unset,
                                      const GnomeSnapshot& record) {
    // A record whose written keys are the user's was given back in full: nothing of ours is left.
    if (record.written == record.user && !record.earlier) return {};
    // Each key's value as a write of it.
    const auto now = gnome_writes(current);
    const auto theirs = gnome_writes(record.user);
    const auto written = gnome_writes(record.written);
    const auto earlier = record.earlier ? gnome_writes(*record.earlier) : written;
    auto ours_value = [&](std::string_view key) {
        const auto& is = value_in(now, key);
        return is == value_in(written, key) || is == value_in(earlier, key);
    };
    // We set every key we write: one the user left without a value holds ours while it has one, even at the
    // same text.
    auto at_ours = [&](std::string_view key) {
        const auto& is = value_in(now, key);
        return !named(current_unset, key) && ours_value(key) &&
               (is != value_in(theirs, key) || (named(record.user_unset, key) && !named(current_unset, key)));
    };
    // Neither ours nor the user's as recorded: a value they set while connected (not one they reset).
    auto set_since = [&](std::string_view key) {
        return !named(current_unset, key) && !ours_value(key) && value_in(now, key) != value_in(theirs, key);
    };
    std::vector<std::string> out;
    for (auto key : kKeyNames) {
        if (!at_ours(key)) continue;
        // A port of their own beside our host's text makes it their host too (their own proxy on loopback).
        // Our port beside a host of theirs stays ours: a port we listened on is never the user's.
        if (key.ends_with("/host") && set_since(fmt::format("{}port", key.substr(0, key.find('/') + 1))))
            continue;
        out.emplace_back(key);
    }
    // The bypass list the user edited still holds ours unless what they left is their own.
    if (!named(out, "ignore-hosts") && !named(current_unset, "ignore-hosts") &&
        current.ignore_hosts != record.written.ignore_hosts &&
        !same_hosts(users_hosts(current, record), current.ignore_hosts))
        out.emplace_back("ignore-hosts");
    // Our switch turns on our addresses: once the user has put their own in place of every one of them, the
    // switch at manual is their manual. An address is still ours by its host or by its port: a host of the
    // same text as theirs (both on loopback) beside our port is our address.
    const bool address_left =
        std::any_of(std::begin(kKeyNames), std::end(kKeyNames), [&](std::string_view key) {
            if (!key.ends_with("/host") || value_in(now, key) == GnomeKeyWrite::Value{std::string()})
                return false;
            const auto scheme = key.substr(0, key.find('/') + 1);
            return named(out, key) || named(out, fmt::format("{}port", scheme));
        });
    if (record.written.mode == "manual" && !address_left) std::erase(out, "mode");
    return out;
}

GnomeKeys users_keys(const GnomeProxy& current, const std::vector<std::string>& current_unset,
                     const GnomeSnapshot& record) {
    GnomeKeys out{current, {}};
    const auto theirs = gnome_writes(record.user);
    const auto ours = keys_of_ours(current, current_unset, record);
    const auto hosts = users_hosts(current, record);
    for (auto key : kKeyNames) {
        const bool back = named(ours, key);
        // A list the user added to comes back as theirs with what they added.
        const bool added = key == "ignore-hosts" && hosts != record.user.ignore_hosts;
        if (back) put_key(out.keys, key, added ? GnomeKeyWrite::Value{hosts} : value_in(theirs, key));
        if (back ? named(record.user_unset, key) && !added : named(current_unset, key))
            out.unset.emplace_back(key);
    }
    return out;
}

GnomeRewrite ours_again(const GnomeProxy& current, const std::vector<std::string>& current_unset,
                        const GnomeSnapshot& record, const GnomeProxy& fresh,
                        const std::vector<std::string>& fresh_reset) {
    const auto users = users_keys(current, current_unset, record);
    const auto now = gnome_writes(current);
    const auto written = gnome_writes(record.written);
    const auto earlier = record.earlier ? gnome_writes(*record.earlier) : written;
    const auto theirs = gnome_writes(users.keys);
    const auto ours = gnome_writes(fresh, fresh_reset);
    // A key the user changed since we wrote it, a reset included; one still as a move cut short found it is
    // ours.
    auto changed = [&](std::string_view key) {
        const auto& is = value_in(now, key);
        return (is != value_in(written, key) && is != value_in(earlier, key)) || named(current_unset, key);
    };
    GnomeRewrite out{fresh, current, {}, {}};
    // Puts a key's value in place unless it already holds it.
    auto put = [&](std::string_view key, const GnomeKeyWrite::Value& value, bool reset) {
        if (value == value_in(now, key) && reset == named(current_unset, key)) return;
        put_key(out.values, key, value);
        out.keys.emplace_back(key);
        if (reset) out.reset.emplace_back(key);
    };
    for (std::string_view key : kKeyNames) {
        bool touched = changed(key);
        // An address is one: either half changed makes it theirs, as the end would leave it.
        if (auto slash = key.find('/'); slash != std::string_view::npos) {
            const auto prefix = key.substr(0, slash + 1);
            touched = changed(fmt::format("{}host", prefix)) || changed(fmt::format("{}port", prefix));
        }
        if (key == "ignore-hosts" && !named(fresh_reset, key)) {
            // A list the user reset stays so. Ours is the same at every move: what differs from it in place
            // is the user's edit, made before the last move or since.
            if (named(current_unset, key)) continue;
            out.written.ignore_hosts =
                carried_bypass(fresh.ignore_hosts, fresh.ignore_hosts, current.ignore_hosts);
            put(key, out.written.ignore_hosts, false);
            continue;
        }
        if (!touched) {
            put(key, value_in(ours, key), named(fresh_reset, key));
            continue;
        }
        // The user's: left as it is, unless it is a port of ours beside their host.
        put(key, value_in(theirs, key), named(users.unset, key));
    }
    return out;
}

std::optional<GnomeProxy> ours_in_place(const GnomeProxy& current,
                                        const std::vector<std::string>& current_unset,
                                        const GnomeSnapshot& record, const GnomeProxy& fresh) {
    const auto now = gnome_writes(current);
    GnomeProxy out = fresh;
    for (const auto& key : keys_of_ours(current, current_unset, record))
        if (key != "ignore-hosts") put_key(out, key, value_in(now, key));
    if (out == fresh) return std::nullopt;
    return out;
}

std::expected<void, std::string> GnomeSettings::write(
    const GnomeProxy& proxy, const std::vector<std::string>& reset,
    const std::optional<std::vector<std::string>>& only) const {
    auto writes = gnome_writes(proxy, reset);
    if (only) std::erase_if(writes, [&](const GnomeKeyWrite& w) { return !named(*only, w.key); });
    if (auto a = apply(writes); !a) return a;
    g_settings_sync();
    // dconf's writer may fail to store a change it was sent (a full disk): GSettings then only warns and
    // drops it. After the sync the keys read as the database holds them, so a change that never landed shows.
    for (const auto& w : writes) {
        auto [settings, key] = key_of(w.key);
        VariantPtr held(g_settings_get_user_value(settings, key));
        auto wanted = variant_of(w.value);
        if (wanted ? held && g_variant_equal(held.get(), wanted.get()) : !held) continue;
        return std::unexpected(
            fmt::format(fmt::runtime(kGnomeFailed), std::string_view(w.key).substr(0, w.key.find('/'))));
    }
    return {};
}

void GnomeSettings::await_writes_sent() const {
    GSettingsBackend* backend = g_settings_backend_get_default();
    const bool dconf = std::string_view(G_OBJECT_TYPE_NAME(backend)) == "DConfSettingsBackend";
    g_object_unref(backend);
    if (!dconf) return;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (bus == nullptr) return;
    // The bus orders nothing between two connections: a change a killed process sent may still wait in its
    // socket after ours has reached dconf. The bus drops a connection only once it has passed on all it read.
    const auto deadline = std::chrono::steady_clock::now() + kWritesSentWait;
    await_ended_connections(bus, deadline - kDconfAnswer);
    // dconf's writer takes a change as the bytes of an a{smv}: none here. Its answer comes once the change,
    // and every one before it, is in the database.
    GVariant* done = g_dbus_connection_call_sync(
        bus, "ca.desrt.dconf", "/ca/desrt/dconf/Writer/user", "ca.desrt.dconf.Writer", "Change",
        g_variant_new("(@ay)", g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, nullptr, 0, 1)),
        G_VARIANT_TYPE("(s)"), G_DBUS_CALL_FLAGS_NONE, bus_call_timeout(deadline), nullptr, nullptr);
    if (done != nullptr) g_variant_unref(done);
    g_object_unref(bus);
}

std::expected<void, std::string> GnomeSettings::apply(std::span<const GnomeKeyWrite> writes) const {
    auto batch = open_tree(true);
    if (!batch) return std::unexpected(fmt::format(fmt::runtime(kGnomeFailed), "org.gnome.system.proxy"));
    for (const auto& w : writes) {
        auto [settings, key] = key_of(w.key);
        auto [pending, same_key] = batch->key_of(w.key);
        VariantPtr held(g_settings_get_user_value(settings, key));
        if (std::holds_alternative<std::monostate>(w.value)) {
            if (held) g_settings_reset(pending, same_key);
            continue;
        }
        auto value = variant_of(w.value);
        if (held && g_variant_equal(held.get(), value.get())) continue;
        // The failing key by its scheme ("http") or its name; nothing of the change is applied.
        if (g_settings_set_value(pending, same_key, value.get()) == FALSE)
            return std::unexpected(
                fmt::format(fmt::runtime(kGnomeFailed), std::string_view(w.key).substr(0, w.key.find('/'))));
    }
    g_settings_apply(batch->root_.get());
    return {};
}

namespace {

json::Doc keys_doc(const GnomeProxy& g) {
    json::Doc d = json::Doc::object();
    d["mode"] = g.mode;
    for (auto [name, ep] :
         {std::pair{"http", &g.http}, std::pair{"https", &g.https}, std::pair{"socks", &g.socks}})
        d[name] = json::Doc{{"host", ep->host}, {"port", ep->port}};
    d["ignore-hosts"] = g.ignore_hosts;
    return d;
}

// The names of unset_keys(); none when one is unknown.
std::optional<std::vector<std::string>> read_unset(const json::Value& v) {
    if (!v.is_array()) return std::nullopt;
    std::vector<std::string> out;
    for (const auto& name : v.array) {
        if (!name.is_string() ||
            std::find(std::begin(kKeyNames), std::end(kKeyNames), name.text) == std::end(kKeyNames))
            return std::nullopt;
        out.push_back(name.text);
    }
    return out;
}

std::optional<GnomeProxy> read_keys(const json::Value& v) {
    if (!v.is_object()) return std::nullopt;
    GnomeProxy g;
    const auto* mode = v.find("mode");
    if (mode == nullptr || !mode->is_string()) return std::nullopt;
    // Only the modes GNOME knows: anything else would be refused when written back.
    if (mode->text != "none" && mode->text != "manual" && mode->text != "auto") return std::nullopt;
    g.mode = mode->text;
    for (auto [name, ep] :
         {std::pair{"http", &g.http}, std::pair{"https", &g.https}, std::pair{"socks", &g.socks}}) {
        const auto* e = v.find(name);
        if (e == nullptr || !e->is_object()) return std::nullopt;
        const auto* host = e->find("host");
        const auto* port = e->find("port");
        if (host == nullptr || !host->is_string() || port == nullptr || port->type != json::Type::Uint ||
            port->uinteger > 65535)
            return std::nullopt;
        *ep = GnomeProxy::Endpoint{host->text, static_cast<int>(port->uinteger)};
    }
    const auto* hosts = v.find("ignore-hosts");
    if (hosts == nullptr || !hosts->is_array()) return std::nullopt;
    for (const auto& h : hosts->array) {
        if (!h.is_string()) return std::nullopt;
        g.ignore_hosts.push_back(h.text);
    }
    return g;
}

}  // namespace

std::optional<GnomeSnapshot> read_gnome_snapshot(const std::filesystem::path& path) {
    auto text = platform::read_file(path);
    if (!text) return std::nullopt;
    return parse_gnome_snapshot(*text);
}

std::optional<GnomeSnapshot> parse_gnome_snapshot(std::string_view text) {
    json::ParseOptions options;
    options.reject_duplicate_keys = true;
    auto v = json::parse(text, options);
    if (!v || !v->is_object()) return std::nullopt;
    const auto* user = v->find("user");
    const auto* written = v->find("written");
    if (user == nullptr || written == nullptr) return std::nullopt;
    auto u = read_keys(*user);
    auto w = read_keys(*written);
    if (!u || !w) return std::nullopt;
    GnomeSnapshot out{std::move(*u), std::move(*w), {}};
    if (const auto* unset = v->find("user-unset")) {
        auto names = read_unset(*unset);
        if (!names) return std::nullopt;
        out.user_unset = std::move(*names);
    }
    out.held = out.written != out.user;
    if (const auto* held = v->find("held")) {
        if (held->type != json::Type::Bool) return std::nullopt;
        out.held = held->boolean;
    }
    if (const auto* earlier = v->find("earlier")) {
        auto keys = read_keys(*earlier);
        if (!keys) return std::nullopt;
        out.earlier = std::move(*keys);
    }
    return out;
}

std::expected<void, std::string> write_gnome_snapshot(const std::filesystem::path& path,
                                                      const GnomeSnapshot& snapshot) {
    if (auto w = json::write_file(path, gnome_snapshot_doc(snapshot)); !w)
        return std::unexpected(
            fmt::format(fmt::runtime(kWriteValuesFailed), json::write_error_text(w.error())));
    return {};
}

json::Doc gnome_snapshot_doc(const GnomeSnapshot& snapshot) {
    json::Doc doc = json::Doc::object();
    doc["user"] = keys_doc(snapshot.user);
    doc["written"] = keys_doc(snapshot.written);
    doc["user-unset"] = snapshot.user_unset;
    doc["held"] = snapshot.held;
    if (snapshot.earlier) doc["earlier"] = keys_doc(*snapshot.earlier);
    return doc;
}

SystemProxyConfig from_gnome(const GnomeProxy& gnome) {
    SystemProxyConfig out;
    out.enabled = gnome.mode == "manual";
    out.server = proxy_server_text(ProxyServers{gnome.http, gnome.https, gnome.socks});
    out.bypass = bypass_text(gnome.ignore_hosts);
    return out;
}

GnomeProxy to_gnome(const SystemProxyConfig& config) {
    ProxyServers servers = parse_proxy_server(config.server);
    GnomeProxy g;
    g.http = servers.http;
    g.https = servers.https;
    g.socks = servers.socks;
    g.mode = config.enabled && servers.any() ? "manual" : "none";
    g.ignore_hosts = desktop_bypass(bypass_hosts(config.bypass));
    return g;
}

}  // namespace kavrel::desktop_proxy
