/*
 * Keeps the system proxy setting in a JSON file of values and, when asked and available, in
 * GNOME's own keys. set writes the file first and GNOME second, through set_gnome; get reads GNOME
 * if it is in use and the file otherwise. from_gnome and to_gnome convert between single server
 * and bypass texts and GNOME's separate hosts and ports. That conversion loses detail, so
 * set_gnome keeps a snapshot beside the values file, from which the user's keys can be put back
 * exactly.
 */
#include "kavrel/core/linux_system_proxy.hpp"
#include "kavrel/platform/read_file.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <sys/stat.h>

#include <cerrno>
#include <charconv>
#include <fstream>
#include <sstream>

#include "gnome_settings.hpp"
#include "kavrel/json/parse.hpp"
#include "kavrel/runner/write_config.hpp"
#include "kavrel/text/trim.hpp"

namespace kavrel::core {

namespace {

constexpr int kInvalidData = 13;  // the code Windows gives for data it cannot use

std::unexpected<std::string> read_failed(int code) {
    return std::unexpected(fmt::format(fmt::runtime(kReadValuesFailed), code));
}

// Cuts at the last colon, so "[::1]:8080" gives the host ::1 and the port 8080. The number must
// reach the end of the text, which refuses "8080x" and an empty port.
std::optional<GnomeProxy::Endpoint> endpoint(std::string_view text) {
    text = text::trim(text);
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

// Empty pieces are passed on too: "a;;b" calls f with "a", "" and "b", and an empty text calls it
// once with "". The callbacks have to drop them.
template <class F>
void split(std::string_view text, char sep, F f) {
    while (true) {
        auto cut = text.find(sep);
        f(text.substr(0, cut));
        if (cut == std::string_view::npos) break;
        text = text.substr(cut + 1);
    }
}

// The whole file, or none with the system's error number (a folder in its place included).
std::optional<std::string> read_all(const std::filesystem::path& path, int& error) {
    auto text = platform::read_file(path);
    if (!text) {
        error = text.error();
        return std::nullopt;
    }
    return std::move(*text);
}

// An IPv6 host goes in brackets, which endpoint strips again, so the port stays distinct from the
// address.
std::string endpoint_text(const GnomeProxy::Endpoint& e) {
    if (e.host.find(':') != std::string::npos) return fmt::format("[{}]:{}", e.host, e.port);
    return fmt::format("{}:{}", e.host, e.port);
}

// The GNOME keys as they stood before we changed them ("user"), and as we last wrote them ("written").
struct Snapshot {
    GnomeProxy user;
    GnomeProxy written;
};

// read_keys expects exactly these names and types. Change both together, or snapshots written here
// will be taken for damaged.
json::Doc keys_doc(const GnomeProxy& g) {
    json::Doc d = json::Doc::object();
    d["mode"] = g.mode;
    for (auto [name, ep] :
         {std::pair{"http", &g.http}, std::pair{"https", &g.https}, std::pair{"socks", &g.socks}})
        d[name] = json::Doc{{"host", ep->host}, {"port", ep->port}};
    d["ignore-hosts"] = g.ignore_hosts;
    return d;
}

// All or nothing: one missing or mistyped key refuses the whole set, since a partial one would
// overwrite the user's other keys with blanks.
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
        // Uint rules out negative ports and the bound makes the cast to int exact. Port 0 passes
        // here, unlike in endpoint, because keys without a proxy may hold it.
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

// A missing or damaged snapshot is no snapshot: the values alone are written then.
std::optional<Snapshot> read_snapshot(const std::filesystem::path& path) {
    int error = 0;
    auto text = read_all(path, error);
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
    return Snapshot{std::move(*u), std::move(*w)};
}

}  // namespace

std::expected<SystemProxyConfig, std::string> LinuxSystemProxy::get() {
    // Where GNOME keeps the proxy, what the user set there is the setting to record and put back.
    if (apply_to_gnome_) {
        if (auto gnome = GnomeSettings::open()) return from_gnome(gnome->current());
    }
    int error = 0;
    auto text = read_all(values_file_, error);
    if (!text) {
        // No file means that nothing was ever set. Any other error is reported, so that an
        // unreadable setting is not mistaken for an empty one.
        if (error == ENOENT) return SystemProxyConfig{};
        return read_failed(error);
    }
    json::ParseOptions options;
    options.reject_duplicate_keys = true;
    auto v = json::parse(*text, options);
    if (!v || !v->is_object()) return read_failed(kInvalidData);
    SystemProxyConfig out;
    if (const auto* e = v->find("ProxyEnable")) {
        // Any number from 1 to 0xFFFFFFFF counts as on, although set writes only 1 or 0.
        if (e->type != json::Type::Uint || e->uinteger > 0xFFFFFFFFull) return read_failed(kInvalidData);
        out.enabled = e->uinteger != 0;
    }
    for (auto [key, field] :
         {std::pair{"ProxyServer", &out.server}, std::pair{"ProxyOverride", &out.bypass}}) {
        const auto* s = v->find(key);
        // set leaves out the key of an absent value, so a missing key reads back as one.
        if (s == nullptr) continue;
        if (!s->is_string()) return read_failed(kInvalidData);
        *field = s->text;
    }
    return out;
}

// If the values file cannot be written, GNOME is not touched. If GNOME fails afterwards, the file
// already holds the new setting.
std::expected<void, std::string> LinuxSystemProxy::set(const SystemProxyConfig& config) {
    json::Doc doc = json::Doc::object();
    doc["ProxyEnable"] = config.enabled ? 1 : 0;
    if (config.server) doc["ProxyServer"] = *config.server;
    if (config.bypass) doc["ProxyOverride"] = *config.bypass;
    // The folder is shared with the sealing key: owner only when made here.
    std::error_code ec;
    // True only when a folder was created, so an existing one keeps its permissions. A failure to
    // create it surfaces in the write below.
    if (std::filesystem::create_directories(values_file_.parent_path(), ec))
        ::chmod(values_file_.parent_path().c_str(), 0700);
    if (auto w = runner::write_config(values_file_, doc); !w)
        return std::unexpected(fmt::format(fmt::runtime(kWriteValuesFailed), w.error().text()));
    if (!apply_to_gnome_) return {};
    auto gnome = GnomeSettings::open();
    if (!gnome) return {};
    return set_gnome(*gnome, config);
}

// user becomes the keys to go back to and target the keys to write now. Say the user's mode is
// none: the first set records those keys as user and ours as written. A second set that finds
// GNOME still equal to written keeps the recorded user keys instead of taking ours for them. A set
// to the config those keys convert to writes them back unchanged.
std::expected<void, std::string> LinuxSystemProxy::set_gnome(const GnomeSettings& gnome,
                                                             const SystemProxyConfig& config) {
    const auto snapshot_file = values_file_.parent_path() / kGnomeSnapshotFile;
    const GnomeProxy current = gnome.current();
    auto snapshot = read_snapshot(snapshot_file);
    GnomeProxy user;
    GnomeProxy target;
    // Compared in converted form, because that is all the caller was given by get. An auto mode
    // converts to a disabled config, from which to_gnome could only make none.
    if (snapshot && from_gnome(snapshot->user) == config) {
        // Putting back what was read before we changed GNOME: every key as it was, a PAC mode included.
        user = target = snapshot->user;
    } else {
        // Keys still as we wrote them are a leftover of ours (a crash), not the user's setting.
        user = snapshot && snapshot->written == current ? snapshot->user : current;
        target = to_gnome(config);
        // A missing value means GNOME's default, as a deleted Windows value means no setting.
        const GnomeProxy defaults = gnome.defaults();
        // Only the addresses take the defaults. The mode is already none, since to_gnome found no
        // server.
        if (!config.server) {
            target.http = defaults.http;
            target.https = defaults.https;
            target.socks = defaults.socks;
        }
        if (!config.bypass) target.ignore_hosts = defaults.ignore_hosts;
    }
    // Recorded before GNOME changes, so that even a half-done write can be undone.
    json::Doc doc = json::Doc::object();
    doc["user"] = keys_doc(user);
    doc["written"] = keys_doc(target);
    if (auto w = runner::write_config(snapshot_file, doc); !w)
        return std::unexpected(fmt::format(fmt::runtime(kWriteValuesFailed), w.error().text()));
    return gnome.write(target);
}

SystemProxyConfig from_gnome(const GnomeProxy& gnome) {
    SystemProxyConfig out;
    out.enabled = gnome.mode == "manual";
    const bool http = !gnome.http.host.empty();
    const bool https = !gnome.https.host.empty();
    const bool socks = !gnome.socks.host.empty();
    // The http test matters: two empty endpoints can be equal as well, and would give a server
    // text without a host.
    if (http && gnome.http == gnome.https && !socks) {
        out.server = endpoint_text(gnome.http);
    } else if (http || https || socks) {
        std::vector<std::string> parts;
        if (http) parts.push_back("http=" + endpoint_text(gnome.http));
        if (https) parts.push_back("https=" + endpoint_text(gnome.https));
        if (socks) parts.push_back("socks=" + endpoint_text(gnome.socks));
        out.server = fmt::format("{}", fmt::join(parts, ";"));
    }
    if (!gnome.ignore_hosts.empty()) out.bypass = fmt::format("{}", fmt::join(gnome.ignore_hosts, ";"));
    return out;
}

// A bare address fills http and https and leaves socks empty, the very case from_gnome folds back
// into one address. In a list by scheme, a part that cannot be read is skipped without an error,
// and the last of two parts for the same scheme wins.
GnomeProxy to_gnome(const SystemProxyConfig& config) {
    GnomeProxy g;
    if (config.server) {
        if (config.server->find('=') == std::string::npos) {
            if (auto e = endpoint(*config.server)) g.http = g.https = *e;
        } else {
            split(*config.server, ';', [&](std::string_view part) {
                auto eq = part.find('=');
                if (eq == std::string_view::npos) return;
                std::string_view scheme = text::trim(part.substr(0, eq));
                auto e = endpoint(part.substr(eq + 1));
                if (!e) return;
                if (scheme == "http") g.http = *e;
                if (scheme == "https") g.https = *e;
                if (scheme == "socks") g.socks = *e;
            });
        }
    }
    // An enabled config without a usable address becomes none, as manual would switch GNOME to a
    // proxy with no host.
    bool any = !g.http.host.empty() || !g.https.host.empty() || !g.socks.host.empty();
    g.mode = config.enabled && any ? "manual" : "none";
    if (config.bypass) {
        // "<local>" (every name without a dot) has no GNOME counterpart.
        split(*config.bypass, ';', [&](std::string_view item) {
            item = text::trim(item);
            if (!item.empty() && item != "<local>") g.ignore_hosts.emplace_back(item);
        });
    }
    return g;
}

// False means that GNOME's schema is not there and nothing was written; an error means that a
// write failed, perhaps halfway. Unlike set_gnome, this records no snapshot.
std::expected<bool, std::string> apply_gnome_proxy(const GnomeProxy& proxy) {
    auto gnome = GnomeSettings::open();
    if (!gnome) return false;
    if (auto w = gnome->write(proxy); !w) return std::unexpected(w.error());
    return true;
}

}  // namespace kavrel::core
