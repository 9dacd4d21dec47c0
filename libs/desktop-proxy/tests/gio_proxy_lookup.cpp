// Asks GIO's default proxy resolver (glib-networking: GNOME's settings or libproxy), as any GIO program does,
// which proxies each URL given goes through. One line per URL: the URL, then the proxies joined with " ", or
// "error: " and GIO's message.
#include <gio/gio.h>

#include <cstdio>

int main(int argc, char** argv) {
    GProxyResolver* resolver = g_proxy_resolver_get_default();
    for (int i = 1; i < argc; ++i) {
        GError* error = nullptr;
        gchar** proxies = g_proxy_resolver_lookup(resolver, argv[i], nullptr, &error);
        if (proxies == nullptr) {
            std::printf("%s error: %s\n", argv[i], error->message);
            g_error_free(error);
            continue;
        }
        gchar* joined = g_strjoinv(" ", proxies);
        std::printf("%s %s\n", argv[i], joined);
        g_free(joined);
        g_strfreev(proxies);
    }
    return 0;
}
