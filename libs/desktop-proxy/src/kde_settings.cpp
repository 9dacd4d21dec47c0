#include "kavrel/desktop_proxy/kde_settings.hpp"

#include <gio/gio.h>
#include <sys/stat.h>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <cerrno>

#include "kavrel/desktop_proxy/desktop_bypass.hpp"
#include "kavrel/desktop_proxy/kconfig_lock.hpp"
#include "kavrel/desktop_proxy/kioslaverc.hpp"
#include "kavrel/desktop_proxy/proxy_values.hpp"
#include "kavrel/json/parse.hpp"
#include "kavrel/json/writer.hpp"
#include "kavrel/platform/read_file.hpp"
#include "kavrel/platform/secret_sealer.hpp"
#include "kavrel/platform/sys_error.hpp"
#include "kavrel/platform/wipe.hpp"
#include "kavrel/platform/write_file.hpp"
#include "kavrel/text/ascii.hpp"
#include "kavrel/text/hex.hpp"
#include "kavrel/text/trim.hpp"

namespace kavrel::desktop_proxy {

namespace {

std::unexpected<std::string> write_failed(int error) {
    return std::unexpected(
        fmt::format(fmt::runtime(kKdeFailed), platform::SysError::from_errno(error).text()));
}

// Programs using KIO read kioslaverc again when told so; Plasma's own settings send the same signal.
void tell_kio_programs() {
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (bus == nullptr) return;
    g_dbus_connection_emit_signal(bus, nullptr, "/KIO/Scheduler", "org.kde.KIO.Scheduler",
                                  "reparseSlaveConfiguration", g_variant_new("(s)", ""), nullptr);
    g_dbus_connection_flush_sync(bus, nullptr, nullptr);
    g_object_unref(bus);
}

// The values in hexadecimal: a hand-edited file may hold any bytes, and they go back exactly.
json::Doc entries_doc(const KdeProxy& entries) {
    json::Doc d = json::Doc::object();
    for (auto [key, field] : kKdeKeys) {
        const auto& value = entries.*field;
        if (!value) {
            d[std::string(key)] = nullptr;
            continue;
        }
        d[std::string(key)] = text::to_hex(*value);
    }
    return d;
}

std::optional<KdeProxy> read_entries(const json::Value* v) {
    if (v == nullptr || !v->is_object()) return std::nullopt;
    KdeProxy out;
    for (auto [key, field] : kKdeKeys) {
        const auto* value = v->find(key);
        if (value == nullptr) return std::nullopt;
        if (value->is_null()) continue;
        if (!value->is_string()) return std::nullopt;
        auto bytes = text::from_hex(value->text);
        if (!bytes) return std::nullopt;
        out.*field = std::move(*bytes);
    }
    return out;
}

// "scheme://host port" as Plasma writes it; "host:port" with or without a scheme is read too. User names and
// passwords are left out.
ProxyEndpoint kde_endpoint(const std::optional<std::string>& value) {
    if (!value) return {};
    std::string text = kconfig_unescape(*value);
    std::string_view rest(text);
    if (auto scheme = rest.find("://"); scheme != std::string_view::npos) rest = rest.substr(scheme + 3);
    if (auto at = rest.rfind('@'); at != std::string_view::npos) rest = rest.substr(at + 1);
    std::string joined(rest);
    if (auto space = joined.rfind(' '); space != std::string::npos) {
        std::string host = joined.substr(0, space);
        while (!host.empty() && host.back() == '/') host.pop_back();
        joined = host + ":" + joined.substr(space + 1);
    }
    while (!joined.empty() && joined.back() == '/') joined.pop_back();
    return parse_endpoint(joined).value_or(ProxyEndpoint{});
}

std::string kde_address(std::string_view scheme, const ProxyEndpoint& e) {
    if (e.host.empty()) return {};
    bool v6 = e.host.find(':') != std::string::npos;
    return kconfig_escape(
        fmt::format("{}://{}{}{} {}", scheme, v6 ? "[" : "", e.host, v6 ? "]" : "", e.port));
}

bool kde_true(const std::optional<std::string>& value) {
    if (!value) return false;
    std::string text = text::ascii_lower(kconfig_unescape(*value));
    return text == "true" || text == "1" || text == "yes" || text == "on";
}

}  // namespace

std::expected<KdeProxy, int> KdeSettings::current() const {
    auto text = platform::read_file(file_);
    if (!text) {
        if (text.error() == ENOENT) return KdeProxy{};
        return std::unexpected(text.error());
    }
    return read_proxy_entries(*text);
}

std::optional<std::string> KdeSettings::refusal(const KdeProxy& entries) const {
    std::string before;
    if (auto text = platform::read_file(file_)) before = std::move(*text);
    return refusal(write_proxy_entries(before, entries), entries);
}

std::optional<std::string> KdeSettings::refusal(const std::string& after, const KdeProxy& entries) const {
    auto locked_in = [](const std::filesystem::path& file) {
        return fmt::format(fmt::runtime(kKdeLocked), file.string());
    };
    // The user's own locks hold for us as for KDE's writers, even over entries that would still be read.
    KdeCascade own;
    if (read_cascade(own, after).any()) return locked_in(file_);

    KdeCascade cascade;
    std::optional<std::filesystem::path> locker;
    for (auto dir = config_dirs_.rbegin(); dir != config_dirs_.rend() && !cascade.ended; ++dir) {
        auto text = platform::read_file(*dir / "kioslaverc");
        if (text && read_cascade(cascade, *text).any()) locker = *dir / "kioslaverc";
    }
    read_cascade(cascade, after);
    for (auto [key, field] : kKdeKeys) {
        const auto& read = cascade.values.*field;
        const auto& wanted = entries.*field;
        if (read.has_value() == wanted.has_value() &&
            (!read || kconfig_unescape(*read) == kconfig_unescape(*wanted)))
            continue;
        return locker ? locked_in(*locker) : fmt::format(fmt::runtime(kKdeNotRead), file_.string());
    }
    return std::nullopt;
}

std::expected<void, std::string> KdeSettings::write(const KdeProxy& entries, bool checked) const {
    return update(
        [&](const KdeProxy&) -> std::expected<std::optional<KdeProxy>, std::string> { return entries; },
        checked);
}

std::expected<void, std::string> KdeSettings::update(const Change& change, bool checked) const {
    // A kioslaverc linked elsewhere (kept with the user's other settings) is written where it lies.
    std::error_code ec;
    std::filesystem::path target = file_;
    if (std::filesystem::symlink_status(file_, ec).type() == std::filesystem::file_type::symlink) {
        target = std::filesystem::canonical(file_, ec);
        if (ec) return write_failed(ec.value());
    }
    // Read, merged and replaced under KDE's lock, as its own writers do.
    auto lock = KConfigLock::take(target);
    if (!lock) return write_failed(lock.error());
    std::string before;
    mode_t mode = 0600;
    if (auto text = platform::read_file(target)) {
        before = std::move(*text);
        struct stat st {};
        if (::stat(target.c_str(), &st) == 0) mode = st.st_mode & 07777;
    } else if (text.error() != ENOENT) {
        return write_failed(text.error());
    }
    auto entries = change(read_proxy_entries(before));
    if (!entries) return std::unexpected(std::move(entries.error()));
    if (!*entries) return {};
    std::string after = write_proxy_entries(before, **entries);
    if (checked) {
        if (auto refused = refusal(after, **entries)) return std::unexpected(std::move(*refused));
    }
    if (after == before) return {};
    if (after.empty()) {
        if (::unlink(target.c_str()) != 0 && errno != ENOENT) return write_failed(errno);
    } else if (auto w = platform::write_file_atomic(target, after, mode); !w) {
        return write_failed(w.error());
    }
    tell_kio_programs();
    return {};
}

std::optional<KdeSnapshot> read_kde_snapshot(const std::filesystem::path& file,
                                             const std::filesystem::path& key_file) {
    auto sealed = platform::read_file(file);
    if (!sealed) return std::nullopt;
    return open_kde_snapshot(*sealed, key_file);
}

std::optional<KdeSnapshot> open_kde_snapshot(std::string_view sealed, const std::filesystem::path& key_file) {
    platform::SodiumSealer sealer(key_file, std::string(kKdeSnapshotLabel));
    auto plain = sealer.open(std::span(reinterpret_cast<const std::uint8_t*>(sealed.data()), sealed.size()));
    if (!plain) return std::nullopt;
    std::string text(plain->begin(), plain->end());
    platform::wipe(*plain);
    platform::WipeOnExit wiped(text);
    json::ParseOptions options;
    options.reject_duplicate_keys = true;
    auto v = json::parse(text, options);
    if (!v || !v->is_object()) return std::nullopt;
    auto user = read_entries(v->find("user"));
    auto written = read_entries(v->find("written"));
    if (!user || !written) return std::nullopt;
    KdeSnapshot out{std::move(*user), std::move(*written)};
    out.held = out.written != out.user;
    if (const auto* held = v->find("held")) {
        if (held->type != json::Type::Bool) return std::nullopt;
        out.held = held->boolean;
    }
    if (const auto* earlier = v->find("earlier")) {
        auto entries = read_entries(earlier);
        if (!entries) return std::nullopt;
        out.earlier = std::move(*entries);
    }
    return out;
}

std::expected<void, std::string> write_kde_snapshot(const std::filesystem::path& file,
                                                    const std::filesystem::path& key_file,
                                                    const KdeSnapshot& snapshot) {
    auto bytes = seal_kde_snapshot(key_file, snapshot);
    if (!bytes) return std::unexpected(std::move(bytes.error()));
    if (auto w = platform::write_file_atomic(file, *bytes); !w)
        return std::unexpected(
            fmt::format(fmt::runtime(kWriteValuesFailed), platform::SysError::from_errno(w.error()).text()));
    return {};
}

std::expected<std::string, std::string> seal_kde_snapshot(const std::filesystem::path& key_file,
                                                          const KdeSnapshot& snapshot) {
    json::Doc doc = json::Doc::object();
    doc["user"] = entries_doc(snapshot.user);
    doc["written"] = entries_doc(snapshot.written);
    doc["held"] = snapshot.held;
    if (snapshot.earlier) doc["earlier"] = entries_doc(*snapshot.earlier);
    std::string plain = json::dump(doc);
    platform::WipeOnExit wiped(plain);
    platform::SodiumSealer sealer(key_file, std::string(kKdeSnapshotLabel));
    auto sealed = sealer.seal(std::span(reinterpret_cast<const std::uint8_t*>(plain.data()), plain.size()));
    if (!sealed) return std::unexpected(fmt::format(fmt::runtime(kWriteValuesFailed), sealed.error().text));
    return std::string(sealed->begin(), sealed->end());
}

namespace {

// Two entries' values as KDE reads them: absent, or the same text unescaped.
KdeField kde_field(std::string_view key) {
    return std::find_if(kKdeKeys.begin(), kKdeKeys.end(), [&](const auto& k) { return k.first == key; })
        ->second;
}

bool same_entry(const std::optional<std::string>& a, const std::optional<std::string>& b) {
    return a.has_value() == b.has_value() && (!a || kconfig_unescape(*a) == kconfig_unescape(*b));
}

// The hosts of a NoProxyFor entry as KDE reads them: separated by ",", trimmed, empty ones left out.
std::vector<std::string> kde_hosts(const std::optional<std::string>& value) {
    std::vector<std::string> hosts;
    if (!value) return hosts;
    split_each(kconfig_unescape(*value), ',', [&](std::string_view host) {
        host = text::trim(host);
        if (!host.empty()) hosts.emplace_back(host);
    });
    return hosts;
}

// The NoProxyFor the user is left with after editing ours: their own hosts with what they added, none of
// ours; their very bytes where the hosts are theirs.
std::optional<std::string> users_no_proxy(const KdeProxy& current, const KdeSnapshot& record) {
    const auto theirs = kde_hosts(record.user.no_proxy);
    const auto hosts = users_bypass(theirs, kde_hosts(record.written.no_proxy), kde_hosts(current.no_proxy));
    if (hosts == theirs) return record.user.no_proxy;
    return kconfig_escape(fmt::format("{}", fmt::join(hosts, ",")));
}

bool is_address(KdeField field) {
    return field == &KdeProxy::http || field == &KdeProxy::https || field == &KdeProxy::socks;
}

// An address entry the user changed while connected, as "scheme://host port": a host they typed beside our
// port takes the port they had before (their entry's, none where they had none). A port we listened on is
// never the user's.
std::optional<std::string> without_our_port(const std::optional<std::string>& entry,
                                            const std::optional<std::string>& written,
                                            const std::optional<std::string>& theirs) {
    const auto ours = kde_endpoint(written);
    const auto now = kde_endpoint(entry);
    if (ours.host.empty() || now.host.empty() || now.port != ours.port || now.host == ours.host) return entry;
    std::string text = kconfig_unescape(*entry);
    const auto space = text.rfind(' ');
    if (space == std::string::npos || text.substr(space + 1) != std::to_string(ours.port)) return entry;
    text.resize(space);
    if (const auto before = kde_endpoint(theirs); before.port != 0) text += fmt::format(" {}", before.port);
    return kconfig_escape(text);
}

// The same over the record's ports: the one we write and the one a move cut short found in place.
std::optional<std::string> without_our_ports(const KdeProxy& current, const KdeSnapshot& record,
                                             KdeField field) {
    auto out = without_our_port(current.*field, record.written.*field, record.user.*field);
    if (out == current.*field && record.earlier)
        out = without_our_port(current.*field, (*record.earlier).*field, record.user.*field);
    return out;
}

// An entry at a value of ours: the one we write, or the one a move cut short found in place.
bool at_ours(const KdeProxy& current, const KdeSnapshot& record, KdeField field) {
    return same_entry(current.*field, record.written.*field) ||
           (record.earlier && same_entry(current.*field, (*record.earlier).*field));
}

}  // namespace

std::vector<std::string_view> entries_of_ours(const KdeProxy& current, const KdeSnapshot& record) {
    std::vector<std::string_view> out;
    // A record whose written entries are the user's was given back in full: nothing of ours is left.
    if (record.written == record.user && !record.earlier) return out;
    for (auto [key, field] : kKdeKeys) {
        if (at_ours(current, record, field) && !same_entry(current.*field, record.user.*field))
            out.push_back(key);
    }
    // The bypass list the user edited still holds ours unless what they left is their own; one they deleted
    // is theirs.
    if (current.no_proxy && !same_entry(current.no_proxy, record.written.no_proxy) &&
        !same_hosts(kde_hosts(users_no_proxy(current, record)), kde_hosts(current.no_proxy)))
        out.push_back("NoProxyFor");
    // Our manual switch turns on our addresses: once the user has put their own in place of every one of
    // them, it is their manual.
    const bool address_left = std::any_of(out.begin(), out.end(), [&](std::string_view key) {
        const auto& ours = current.*kde_field(key);
        return (key == "httpProxy" || key == "httpsProxy" || key == "socksProxy") && ours &&
               !kconfig_unescape(*ours).empty();
    });
    if (record.written.proxy_type == "1" && !address_left) std::erase(out, std::string_view("ProxyType"));
    // A host of theirs beside our port still holds that port.
    for (auto [key, field] : kKdeKeys) {
        if (is_address(field) && std::find(out.begin(), out.end(), key) == out.end() &&
            without_our_ports(current, record, field) != current.*field)
            out.push_back(key);
    }
    return out;
}

KdeProxy users_entries(const KdeProxy& current, const KdeSnapshot& record) {
    KdeProxy out = current;
    const auto ours = entries_of_ours(current, record);
    for (auto [key, field] : kKdeKeys) {
        // An entry still in our very bytes that means what the user's meant takes the user's bytes back too
        // (their spacing, a CR of a line ended by CR LF).
        const bool back = std::find(ours.begin(), ours.end(), key) != ours.end() ||
                          ((current.*field == record.written.*field ||
                            (record.earlier && current.*field == (*record.earlier).*field)) &&
                           same_entry(current.*field, record.user.*field));
        auto theirs = is_address(field) ? without_our_ports(current, record, field) : current.*field;
        if (theirs != current.*field) {
            out.*field = std::move(theirs);
        } else if (back) {
            out.*field = field == &KdeProxy::no_proxy ? users_no_proxy(current, record) : record.user.*field;
        }
    }
    return out;
}

KdeRewrite ours_again(const KdeProxy& current, const KdeSnapshot& record, const KdeProxy& fresh) {
    KdeRewrite out{fresh, fresh};
    const KdeProxy users = users_entries(current, record);
    for (auto [key, field] : kKdeKeys) {
        if (field == &KdeProxy::no_proxy) {
            // A list the user deleted stays so. Ours is the same at every move: what differs from it in place
            // is the user's edit, made before the last move or since.
            if (!current.no_proxy) {
                out.values.no_proxy.reset();
                continue;
            }
            const auto ours = kde_hosts(fresh.no_proxy);
            const auto hosts = carried_bypass(ours, ours, kde_hosts(current.no_proxy));
            if (hosts != ours)
                out.written.no_proxy = out.values.no_proxy =
                    kconfig_escape(fmt::format("{}", fmt::join(hosts, ",")));
            continue;
        }
        if (at_ours(current, record, field)) continue;
        // The user's own change: kept as the end would leave it (ours where it means the same).
        if (!same_entry(fresh.*field, users.*field)) out.values.*field = users.*field;
    }
    return out;
}

std::optional<KdeProxy> ours_in_place(const KdeProxy& current, const KdeSnapshot& record,
                                      const KdeProxy& fresh) {
    KdeProxy out = fresh;
    for (auto key : entries_of_ours(current, record)) {
        const auto field = kde_field(key);
        if (field != &KdeProxy::no_proxy) out.*field = current.*field;
    }
    if (out == fresh) return std::nullopt;
    return out;
}

KdeProxy to_kde(const SystemProxyConfig& config) {
    ProxyServers servers = parse_proxy_server(config.server);
    KdeProxy k;
    k.proxy_type = config.enabled && servers.any() ? "1" : "0";
    k.http = kde_address("http", servers.http);
    k.https = kde_address("http", servers.https);
    k.socks = kde_address("socks", servers.socks);
    k.no_proxy =
        kconfig_escape(fmt::format("{}", fmt::join(desktop_bypass(bypass_hosts(config.bypass)), ",")));
    k.reversed = "false";
    return k;
}

SystemProxyConfig from_kde(const KdeProxy& kde) {
    SystemProxyConfig out;
    out.enabled = kde.proxy_type && kconfig_unescape(*kde.proxy_type) == "1";
    out.server = proxy_server_text(
        ProxyServers{kde_endpoint(kde.http), kde_endpoint(kde.https), kde_endpoint(kde.socks)});
    if (kde.no_proxy && !kde_true(kde.reversed)) out.bypass = bypass_text(kde_hosts(kde.no_proxy));
    return out;
}

}  // namespace kavrel::desktop_proxy
