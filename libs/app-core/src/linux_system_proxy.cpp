#include "kavrel/core/linux_system_proxy.hpp"

#include <fmt/format.h>
#include <gio/gio.h>
#include <sys/stat.h>

#include <cerrno>
#include <charconv>
#include <fstream>
#include <iterator>

#include "kavrel/json/parse.hpp"
#include "kavrel/runner/write_config.hpp"
#include "kavrel/store/text.hpp"

namespace kavrel::core {

namespace {

constexpr int kInvalidData = 13;  // the code Windows gives for data it cannot use

std::unexpected<std::string> read_failed(int code) {
    return std::unexpected(fmt::format(fmt::runtime(kReadValuesFailed), code));
}

std::optional<GnomeProxy::Endpoint> endpoint(std::string_view text) {
    text = store::trim(text);
    auto colon = text.rfind(':');
    if (colon == std::string_view::npos) return std::nullopt;
    std::string_view host = text.substr(0, colon);
    std::string_view port = text.substr(colon + 1);
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    int p = 0;
    auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), p);
    if (host.empty() || ec != std::errc() || end != port.data() + port.size() || p < 1 || p > 65535)
        return std::nullopt;
    return GnomeProxy::Endpoint{std::string(host), p};
}

template <class F>
void split(std::string_view text, char sep, F f) {
    while (true) {
        auto cut = text.find(sep);
        f(text.substr(0, cut));
        if (cut == std::string_view::npos) break;
        text = text.substr(cut + 1);
    }
}

struct Unref {
    void operator()(gpointer p) const { g_object_unref(p); }
};
using SettingsPtr = std::unique_ptr<GSettings, Unref>;

}  // namespace

std::expected<SystemProxyConfig, std::string> LinuxSystemProxy::get() {
    std::ifstream file(values_file_, std::ios::binary);
    if (!file) {
        if (errno == ENOENT) return SystemProxyConfig{};
        return read_failed(errno);
    }
    std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    json::ParseOptions options;
    options.reject_duplicate_keys = true;
    auto v = json::parse(text, options);
    if (!v || !v->is_object()) return read_failed(kInvalidData);
    SystemProxyConfig out;
    if (const auto* e = v->find("ProxyEnable")) {
        if (e->type != json::Type::Uint || e->uinteger > 0xFFFFFFFFull) return read_failed(kInvalidData);
        out.enabled = e->uinteger != 0;
    }
    for (auto [key, field] :
         {std::pair{"ProxyServer", &out.server}, std::pair{"ProxyOverride", &out.bypass}}) {
        const auto* s = v->find(key);
        if (s == nullptr) continue;
        if (!s->is_string()) return read_failed(kInvalidData);
        *field = s->text;
    }
    return out;
}

std::expected<void, std::string> LinuxSystemProxy::set(const SystemProxyConfig& config) {
    json::Doc doc = json::Doc::object();
    doc["ProxyEnable"] = config.enabled ? 1 : 0;
    if (config.server) doc["ProxyServer"] = *config.server;
    if (config.bypass) doc["ProxyOverride"] = *config.bypass;
    // The folder is shared with the sealing key: owner only when made here.
    std::error_code ec;
    if (std::filesystem::create_directories(values_file_.parent_path(), ec))
        ::chmod(values_file_.parent_path().c_str(), 0700);
    if (auto w = runner::write_config(values_file_, doc); !w)
        return std::unexpected(fmt::format(fmt::runtime(kWriteValuesFailed), w.error().text()));
    if (!apply_to_gnome_) return {};
    if (auto g = apply_gnome_proxy(to_gnome(config)); !g) return std::unexpected(g.error());
    return {};
}

GnomeProxy to_gnome(const SystemProxyConfig& config) {
    GnomeProxy g;
    if (config.server) {
        if (config.server->find('=') == std::string::npos) {
            if (auto e = endpoint(*config.server)) g.http = g.https = *e;
        } else {
            split(*config.server, ';', [&](std::string_view part) {
                auto eq = part.find('=');
                if (eq == std::string_view::npos) return;
                std::string_view scheme = store::trim(part.substr(0, eq));
                auto e = endpoint(part.substr(eq + 1));
                if (!e) return;
                if (scheme == "http") g.http = *e;
                if (scheme == "https") g.https = *e;
                if (scheme == "socks") g.socks = *e;
            });
        }
    }
    bool any = !g.http.host.empty() || !g.https.host.empty() || !g.socks.host.empty();
    g.mode = config.enabled && any ? "manual" : "none";
    if (config.bypass) {
        // "<local>" (every name without a dot) has no GNOME counterpart.
        split(*config.bypass, ';', [&](std::string_view item) {
            item = store::trim(item);
            if (!item.empty() && item != "<local>") g.ignore_hosts.emplace_back(item);
        });
    }
    return g;
}

std::expected<bool, std::string> apply_gnome_proxy(const GnomeProxy& proxy) {
    GSettingsSchemaSource* source = g_settings_schema_source_get_default();
    if (source == nullptr) return false;
    GSettingsSchema* schema = g_settings_schema_source_lookup(source, "org.gnome.system.proxy", TRUE);
    if (schema == nullptr) return false;
    SettingsPtr root(g_settings_new_full(schema, nullptr, nullptr));
    g_settings_schema_unref(schema);

    auto fail = [](std::string_view key) {
        return std::unexpected(fmt::format(fmt::runtime(kGnomeFailed), key));
    };
    std::vector<const char*> hosts;
    for (const auto& h : proxy.ignore_hosts) hosts.push_back(h.c_str());
    hosts.push_back(nullptr);
    for (auto [name, ep] : {std::pair{"http", &proxy.http}, std::pair{"https", &proxy.https},
                            std::pair{"socks", &proxy.socks}}) {
        SettingsPtr child(g_settings_get_child(root.get(), name));
        if (!g_settings_set_string(child.get(), "host", ep->host.c_str()) ||
            !g_settings_set_int(child.get(), "port", ep->port))
            return fail(name);
    }
    if (!g_settings_set_strv(root.get(), "ignore-hosts", hosts.data())) return fail("ignore-hosts");
    // The switch goes last, once the addresses it points at are in place.
    if (!g_settings_set_string(root.get(), "mode", proxy.mode.c_str())) return fail("mode");
    g_settings_sync();
    return true;
}

}  // namespace kavrel::core
