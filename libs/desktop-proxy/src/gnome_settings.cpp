#include "gnome_settings.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <iterator>

#include "desktop_bypass.hpp"
#include "kavrel/json/parse.hpp"
#include "kavrel/json/write_file.hpp"
#include "kavrel/json/writer.hpp"
#include "kavrel/platform/read_file.hpp"
#include "proxy_values.hpp"

namespace kavrel::desktop_proxy {

namespace {

// Every key a GnomeProxy holds, as dconf names it below the schema's path.
constexpr std::string_view kKeyNames[] = {"mode",       "ignore-hosts", "http/host",  "http/port",
                                          "https/host", "https/port",   "socks/host", "socks/port"};

struct VariantUnref {
    void operator()(GVariant* v) const { g_variant_unref(v); }
};
using VariantPtr = std::unique_ptr<GVariant, VariantUnref>;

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

}  // namespace

std::optional<GnomeSettings> GnomeSettings::open() {
    GSettingsSchemaSource* source = g_settings_schema_source_get_default();
    if (source == nullptr) return std::nullopt;
    GSettingsSchema* schema = g_settings_schema_source_lookup(source, "org.gnome.system.proxy", TRUE);
    if (schema == nullptr) return std::nullopt;
    Ptr root(g_settings_new_full(schema, nullptr, nullptr));
    g_settings_schema_unref(schema);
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

std::expected<void, std::string> GnomeSettings::write(const GnomeProxy& proxy,
                                                      const std::vector<std::string>& reset) const {
    // One key: its value, or no value of the user's when it is to be reset.
    auto put = [&](std::string_view name, GVariant* value) {
        auto [settings, key] = key_of(name);
        if (std::find(reset.begin(), reset.end(), name) != reset.end()) {
            g_variant_unref(g_variant_ref_sink(value));
            g_settings_reset(settings, key);
            return true;
        }
        return g_settings_set_value(settings, key, value) != FALSE;
    };
    auto fail = [](std::string_view key) {
        return std::unexpected(fmt::format(fmt::runtime(kGnomeFailed), key));
    };
    std::vector<const char*> hosts;
    for (const auto& h : proxy.ignore_hosts) hosts.push_back(h.c_str());
    for (auto [name, ep] : {std::pair{"http", &proxy.http}, std::pair{"https", &proxy.https},
                            std::pair{"socks", &proxy.socks}}) {
        if (!put(fmt::format("{}/host", name), g_variant_new_string(ep->host.c_str())) ||
            !put(fmt::format("{}/port", name), g_variant_new_int32(ep->port)))
            return fail(name);
    }
    if (!put("ignore-hosts", g_variant_new_strv(hosts.data(), static_cast<gssize>(hosts.size()))))
        return fail("ignore-hosts");
    // The switch goes last, once the addresses it points at are in place.
    if (!put("mode", g_variant_new_string(proxy.mode.c_str()))) return fail("mode");
    g_settings_sync();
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
    json::ParseOptions options;
    options.reject_duplicate_keys = true;
    auto v = json::parse(*text, options);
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
    return out;
}

std::expected<void, std::string> write_gnome_snapshot(const std::filesystem::path& path,
                                                      const GnomeSnapshot& snapshot) {
    json::Doc doc = json::Doc::object();
    doc["user"] = keys_doc(snapshot.user);
    doc["written"] = keys_doc(snapshot.written);
    doc["user-unset"] = snapshot.user_unset;
    if (auto w = json::write_file(path, doc); !w)
        return std::unexpected(
            fmt::format(fmt::runtime(kWriteValuesFailed), json::write_error_text(w.error())));
    return {};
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
