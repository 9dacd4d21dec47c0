/*
 * Reads and writes GNOME's proxy keys through GSettings. open yields the root settings object with
 * its http, https and socks children, or nothing where the schema is not installed, and read and
 * write then work on those four objects. read returns either the values in force or the defaults.
 */
#include "gnome_settings.hpp"

#include <fmt/format.h>

namespace kavrel::core {

namespace {

struct VariantUnref {
    void operator()(GVariant* v) const { g_variant_unref(v); }
};
using VariantPtr = std::unique_ptr<GVariant, VariantUnref>;

// Both calls hand over a reference that the caller must release, which VariantPtr does.
VariantPtr value_of(GSettings* settings, const char* key, bool defaults) {
    return VariantPtr(defaults ? g_settings_get_default_value(settings, key)
                               : g_settings_get_value(settings, key));
}

std::string text_of(GSettings* settings, const char* key, bool defaults) {
    auto v = value_of(settings, key, defaults);
    if (!v || !g_variant_is_of_type(v.get(), G_VARIANT_TYPE_STRING)) return {};
    // The pointer belongs to the variant; the text is copied into the returned string before v
    // lets it go.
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
    // g_settings_new ends the whole program when a schema is missing, so the lookup comes first.
    // TRUE searches the parent sources as well.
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
        // Only the array is ours: the strings stay the variant's. Hence g_free and not g_strfreev,
        // and each string is copied while hosts is alive.
        const gchar** items = g_variant_get_strv(hosts.get(), &n);
        for (gsize i = 0; i < n; ++i) g.ignore_hosts.emplace_back(items[i]);
        g_free(items);
    }
    return g;
}

// Stops at the first key refused and names it or its section. What was written before stays: if
// https fails, http already has its new address.
std::expected<void, std::string> GnomeSettings::write(const GnomeProxy& proxy) const {
    auto fail = [](std::string_view key) {
        return std::unexpected(fmt::format(fmt::runtime(kGnomeFailed), key));
    };
    // These pointers borrow from proxy.ignore_hosts. The closing null marks the end for
    // g_settings_set_strv, so an empty list is written as an empty array.
    std::vector<const char*> hosts;
    for (const auto& h : proxy.ignore_hosts) hosts.push_back(h.c_str());
    hosts.push_back(nullptr);
    for (auto [name, child, ep] :
         {std::tuple{"http", http_.get(), &proxy.http}, std::tuple{"https", https_.get(), &proxy.https},
          std::tuple{"socks", socks_.get(), &proxy.socks}}) {
        if (!g_settings_set_string(child, "host", ep->host.c_str()) ||
            !g_settings_set_int(child, "port", ep->port))
            return fail(name);
    }
    if (!g_settings_set_strv(root_.get(), "ignore-hosts", hosts.data())) return fail("ignore-hosts");
    // The switch goes last, once the addresses it points at are in place.
    if (!g_settings_set_string(root_.get(), "mode", proxy.mode.c_str())) return fail("mode");
    // The setters only queue their changes; this waits until they are written, so a process that
    // exits right after does not lose them.
    g_settings_sync();
    return {};
}

}  // namespace kavrel::core
