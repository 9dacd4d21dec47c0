#include "kavrel/desktop_proxy/linux_system_proxy.hpp"

#include <fcntl.h>
#include <gio/gio.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>

#include "kavrel/desktop_proxy/gnome_settings.hpp"
#include "kavrel/desktop_proxy/guard.hpp"
#include "kavrel/desktop_proxy/kde_settings.hpp"
#include "kavrel/desktop_proxy/marker.hpp"
#include "kavrel/desktop_proxy/proxy_values.hpp"
#include "kavrel/json/parse.hpp"
#include "kavrel/json/write_file.hpp"
#include "kavrel/platform/read_file.hpp"
#include "kavrel/platform/spawn.hpp"
#include "kavrel/platform/sys_error.hpp"
#include "kavrel/platform/write_file.hpp"
#include "kavrel/platform/xdg.hpp"
#include "kavrel/text/ascii.hpp"
#include "kavrel/text/hex.hpp"
#include "kavrel/text/trim.hpp"

namespace kavrel::desktop_proxy {

namespace {

// A user manager slower than this to answer is taken for none.
constexpr int kScopeCallTimeoutMs = 2000;
// The least time between two starts of a guardian that died on its own.
constexpr std::chrono::milliseconds kGuardRestartGap{1000};

std::unexpected<std::string> read_failed(int error) {
    return std::unexpected(fmt::format(fmt::runtime(kReadValuesFailed), error));
}

std::unexpected<std::string> invalid() {
    return std::unexpected(std::string(kValuesInvalid));
}

// Asks the user's service manager (systemd --user, on the session bus) for a scope of the guardian's own,
// the documented way for a process that already runs: a kill of kavrel's whole scope (systemd-oomd, the OOM
// killer with memory.oom.group) then leaves the guardian to do its work. Where no manager answers, the
// guardian stays where it was started.
void give_own_scope(pid_t guardian) {
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (bus == nullptr) {
        fmt::print(stderr, fmt::runtime(kGuardNoScopeLine), error->message);
        g_error_free(error);
        return;
    }
    const auto pid = static_cast<guint32>(guardian);
    const std::string unit = fmt::format("{}-{}.scope", kProxyGuardProgram, pid);
    GVariantBuilder properties;
    g_variant_builder_init(&properties, G_VARIANT_TYPE("a(sv)"));
    g_variant_builder_add(&properties, "(sv)", "Description",
                          g_variant_new_string("kavrel's guardian of the desktop proxy"));
    g_variant_builder_add(&properties, "(sv)", "PIDs",
                          g_variant_new_fixed_array(G_VARIANT_TYPE_UINT32, &pid, 1, sizeof pid));
    const auto stop_timeout = std::chrono::microseconds(kGuardScopeStopTimeout).count();
    g_variant_builder_add(&properties, "(sv)", "TimeoutStopUSec",
                          g_variant_new_uint64(static_cast<guint64>(stop_timeout)));
    // Name, job mode, the properties, no auxiliary units. Nothing is started for the call: where no manager
    // owns the name, it fails at once.
    GVariant* job = g_dbus_connection_call_sync(
        bus, "org.freedesktop.systemd1", "/org/freedesktop/systemd1", "org.freedesktop.systemd1.Manager",
        "StartTransientUnit", g_variant_new("(ssa(sv)a(sa(sv)))", unit.c_str(), "fail", &properties, nullptr),
        G_VARIANT_TYPE("(o)"), G_DBUS_CALL_FLAGS_NO_AUTO_START, kScopeCallTimeoutMs, nullptr, &error);
    if (job != nullptr) {
        g_variant_unref(job);
    } else {
        fmt::print(stderr, fmt::runtime(kGuardNoScopeLine), error->message);
        g_error_free(error);
    }
    g_object_unref(bus);
}

// A move that finds the setting changed between its read and its write starts over from the change, this
// many times at most; the last one writes.
constexpr int kMoveAttempts = 5;

// What we wrote over the user's GNOME keys, to judge the keys in place by: the marker's record of its move
// (every move records one, live: ours in place, or a connection of ours that never gave the keys back); else
// an older kavrel's record beside the values file while live; else the marker's two settings, as far as they
// speak for the keys, the user's keys from an older marker's copy where it has one (the values cannot say
// PAC). Without a marker, an older kavrel's record alone: one whose written keys are not the user's was never
// all put back (a crash, or a restore given up).
std::optional<GnomeSnapshot> gnome_record(const std::filesystem::path& old_file, const Marker* marker) {
    auto copy = marker && marker->desktop ? parse_gnome_snapshot(*marker->desktop) : std::nullopt;
    if (copy && copy->live()) return copy;
    auto old = read_gnome_snapshot(old_file);
    if (!marker || (old && old->live())) return old;
    GnomeSnapshot out{to_gnome(marker->previous), to_gnome(marker->ours), {}};
    if (copy) {
        out.user = std::move(copy->user);
        out.user_unset = std::move(copy->user_unset);
    }
    return out;
}

// The same for KDE's entries. A record its key no longer opens (the key lost) counts as none: the marker's
// settings still say what is ours.
std::optional<KdeSnapshot> kde_record(const std::filesystem::path& old_file,
                                      const std::filesystem::path& key_file, const Marker* marker) {
    auto sealed = marker && marker->desktop ? text::from_hex(*marker->desktop) : std::nullopt;
    auto copy = sealed ? open_kde_snapshot(*sealed, key_file) : std::nullopt;
    if (copy && copy->live()) return copy;
    auto old = read_kde_snapshot(old_file, key_file);
    if (!marker || (old && old->live())) return old;
    KdeSnapshot out{to_kde(marker->previous), to_kde(marker->ours)};
    if (copy) out.user = std::move(copy->user);
    return out;
}

// The marker of the move before, the one a move reads its record from.
std::optional<Marker> marker_before(const auto* recording) {
    if (recording == nullptr) return std::nullopt;
    return read_marker(recording->file);
}

bool named(const std::vector<std::string>& names, std::string_view key) {
    return std::find(names.begin(), names.end(), key) != names.end();
}

}  // namespace

DesktopSession DesktopSession::from_environment() {
    DesktopSession out;
    if (const char* desktop = std::getenv("XDG_CURRENT_DESKTOP")) out.current_desktop = desktop;
    if (auto config = platform::config_dir()) out.kioslaverc = config->parent_path() / "kioslaverc";
    // The base directory rules: absolute folders only, /etc/xdg when none is given.
    if (const char* dirs = std::getenv("XDG_CONFIG_DIRS"))
        split_each(dirs, ':', [&](std::string_view dir) {
            if (dir.starts_with('/')) out.config_dirs.emplace_back(dir);
        });
    if (out.config_dirs.empty()) out.config_dirs.emplace_back("/etc/xdg");
    return out;
}

bool names_kde(std::string_view current_desktop) {
    bool kde = false;
    split_each(current_desktop, ':', [&](std::string_view name) { kde = kde || text::iequals(name, "KDE"); });
    return kde;
}

// The one place where the desktop is chosen.
LinuxSystemProxy::Desktop LinuxSystemProxy::desktop() const {
    if (!apply_to_desktop_) return Desktop::None;
    if (names_kde(session_.current_desktop) && !session_.kioslaverc.empty()) return Desktop::Kde;
    if (GnomeSettings::open()) return Desktop::Gnome;
    return Desktop::None;
}

std::expected<SystemProxyConfig, std::string> LinuxSystemProxy::get() {
    // Where the desktop keeps the proxy, what the user set there is the setting to record and put back.
    switch (desktop()) {
        case Desktop::Kde: {
            auto kde = KdeSettings(session_.kioslaverc, session_.config_dirs).current();
            if (!kde) return read_failed(kde.error());
            return from_kde(*kde);
        }
        case Desktop::Gnome:
            if (auto gnome = GnomeSettings::open()) return from_gnome(gnome->current());
            break;
        case Desktop::None:
            break;
    }
    // A folder in the file's place is an error number too.
    auto text = platform::read_file(values_file_);
    if (!text) {
        if (text.error() == ENOENT) return SystemProxyConfig{};
        return read_failed(text.error());
    }
    json::ParseOptions options;
    options.reject_duplicate_keys = true;
    auto v = json::parse(*text, options);
    if (!v || !v->is_object()) return invalid();
    SystemProxyConfig out;
    if (const auto* e = v->find("ProxyEnable")) {
        if (e->type != json::Type::Uint || e->uinteger > 0xFFFFFFFFull) return invalid();
        out.enabled = e->uinteger != 0;
    }
    for (auto [key, field] :
         {std::pair{"ProxyServer", &out.server}, std::pair{"ProxyOverride", &out.bypass}}) {
        const auto* s = v->find(key);
        if (s == nullptr) continue;
        if (!s->is_string()) return invalid();
        *field = s->text;
    }
    return out;
}

std::expected<void, std::string> LinuxSystemProxy::set(const SystemProxyConfig& config) {
    switch (desktop()) {
        case Desktop::Kde:
            return set_kde(config, nullptr);
        case Desktop::Gnome:
            if (auto gnome = GnomeSettings::open()) return set_gnome(*gnome, config, nullptr);
            break;
        case Desktop::None:
            break;
    }
    return write_values(config);
}

std::expected<void, MoveFailure> LinuxSystemProxy::move(const std::filesystem::path& record,
                                                        const Marker& marker) {
    Recording recording{record, marker};
    auto moved = [&]() -> std::expected<void, std::string> {
        switch (desktop()) {
            case Desktop::Kde:
                return set_kde(marker.ours, &recording);
            case Desktop::Gnome:
                if (auto gnome = GnomeSettings::open()) return set_gnome(*gnome, marker.ours, &recording);
                break;
            case Desktop::None:
                break;
        }
        // Without a desktop the values file is the setting: the marker alone records the move.
        if (auto w = write_marker(record, marker); !w) {
            recording.failed = true;
            return w;
        }
        recording.written = true;
        step(MoveStep::Marked);
        if (auto w = write_values(marker.ours); !w) return w;
        step(MoveStep::ValuesWritten);
        return {};
    }();
    if (!moved)
        return std::unexpected(
            MoveFailure{recording.failed ? MoveFailure::Step::Record : MoveFailure::Step::Setting,
                        recording.written, std::move(moved.error())});
    return {};
}

std::expected<void, std::string> LinuxSystemProxy::record_move(Recording& recording, std::string desktop) {
    recording.marker.desktop = std::move(desktop);
    if (auto w = write_marker(recording.file, recording.marker); !w) {
        recording.failed = true;
        return w;
    }
    recording.written = true;
    // The marker now tells all that an older kavrel's records beside it told.
    remove_old_records();
    step(MoveStep::Marked);
    return {};
}

void LinuxSystemProxy::remove_old_records() const {
    const auto folder = values_file_.parent_path();
    for (const auto& file : {values_file_, folder / kGnomeSnapshotFile, folder / kKdeSnapshotFile}) {
        std::error_code ec;
        std::filesystem::remove(file, ec);
    }
}

std::expected<bool, std::string> LinuxSystemProxy::holds(const Marker& marker) {
    switch (desktop()) {
        case Desktop::Kde: {
            auto current = KdeSettings(session_.kioslaverc, session_.config_dirs).current();
            if (!current) return read_failed(current.error());
            auto record = kde_record(values_file_.parent_path() / kKdeSnapshotFile,
                                     values_file_.parent_path() / platform::kSealKeyName, &marker);
            return !entries_of_ours(*current, *record).empty();
        }
        case Desktop::Gnome:
            if (auto gnome = GnomeSettings::open()) {
                // The keys as a killed process left them, its last writes in.
                gnome->await_writes_sent();
                auto record = gnome_record(values_file_.parent_path() / kGnomeSnapshotFile, &marker);
                return !keys_of_ours(gnome->current(), gnome->unset_keys(), *record).empty();
            }
            break;
        case Desktop::None:
            break;
    }
    return SystemProxyOps::holds(marker);
}

std::expected<SystemProxyConfig, std::string> LinuxSystemProxy::users_setting(const Marker* earlier) {
    switch (desktop()) {
        case Desktop::Kde: {
            auto current = KdeSettings(session_.kioslaverc, session_.config_dirs).current();
            if (!current) return read_failed(current.error());
            auto record = kde_record(values_file_.parent_path() / kKdeSnapshotFile,
                                     values_file_.parent_path() / platform::kSealKeyName, earlier);
            return from_kde(record ? users_entries(*current, *record) : *current);
        }
        case Desktop::Gnome:
            if (auto gnome = GnomeSettings::open()) {
                gnome->await_writes_sent();
                auto record = gnome_record(values_file_.parent_path() / kGnomeSnapshotFile, earlier);
                const GnomeProxy current = gnome->current();
                return from_gnome(record ? users_keys(current, gnome->unset_keys(), *record).keys : current);
            }
            break;
        case Desktop::None:
            break;
    }
    return SystemProxyOps::users_setting(earlier);
}

void LinuxSystemProxy::forget_ours() {
    if (desktop() != Desktop::None) remove_old_records();
}

std::expected<bool, std::string> LinuxSystemProxy::restore_recorded() {
    const auto folder = values_file_.parent_path();
    auto restored = [](std::expected<void, std::string> r) -> std::expected<bool, std::string> {
        if (!r) return std::unexpected(std::move(r.error()));
        return true;
    };
    switch (desktop()) {
        case Desktop::Kde: {
            auto record = read_kde_snapshot(folder / kKdeSnapshotFile, folder / platform::kSealKeyName);
            if (!record || !record->live()) return false;
            return restored(restore_kde(*record));
        }
        case Desktop::Gnome:
            if (auto gnome = GnomeSettings::open()) {
                gnome->await_writes_sent();
                auto record = read_gnome_snapshot(folder / kGnomeSnapshotFile);
                if (!record || !record->live()) return false;
                return restored(restore_gnome(*gnome, *record));
            }
            break;
        case Desktop::None:
            break;
    }
    return false;
}

std::expected<void, std::string> LinuxSystemProxy::switch_off() {
    switch (desktop()) {
        case Desktop::Kde:
            return KdeSettings(session_.kioslaverc, session_.config_dirs)
                .update([](const KdeProxy& current) -> std::expected<std::optional<KdeProxy>, std::string> {
                    if (current.proxy_type == "0") return std::nullopt;
                    auto off = current;
                    off.proxy_type = "0";
                    return off;
                });
        case Desktop::Gnome:
            if (auto gnome = GnomeSettings::open()) {
                auto off = gnome->current();
                off.mode = "none";
                return gnome->write(off, {}, std::vector<std::string>{"mode"});
            }
            break;
        case Desktop::None:
            break;
    }
    return SystemProxyOps::switch_off();
}

void LinuxSystemProxy::remove_leftovers(const std::filesystem::path& marker) {
    const auto folder = values_file_.parent_path();
    const auto key_file = folder / platform::kSealKeyName;
    for (const auto& file : {values_file_, folder / kGnomeSnapshotFile, folder / kKdeSnapshotFile})
        platform::remove_temporaries(file);
    if (std::filesystem::exists(folder / kKdeSnapshotFile) &&
        !read_kde_snapshot(folder / kKdeSnapshotFile, key_file))
        fmt::print(stderr, fmt::runtime(kRecordKeyLostLine), (folder / kKdeSnapshotFile).string());
    // The marker's own record, sealed where it holds KDE's entries, whatever this session's desktop.
    if (auto m = read_marker(marker); m && m->desktop && !parse_gnome_snapshot(*m->desktop)) {
        auto sealed = text::from_hex(*m->desktop);
        if (!sealed || !open_kde_snapshot(*sealed, key_file))
            fmt::print(stderr, fmt::runtime(kRecordKeyLostLine), marker.string());
    }
    if (session_.kioslaverc.empty()) return;
    platform::remove_temporaries(session_.kioslaverc);
    // A kioslaverc linked elsewhere is written where it lies.
    std::error_code ec;
    if (auto target = std::filesystem::canonical(session_.kioslaverc, ec);
        !ec && target != session_.kioslaverc)
        platform::remove_temporaries(target);
}

std::expected<void, std::string> LinuxSystemProxy::write_values(const SystemProxyConfig& config) {
    json::Doc doc = json::Doc::object();
    doc["ProxyEnable"] = config.enabled ? 1 : 0;
    if (config.server) doc["ProxyServer"] = *config.server;
    if (config.bypass) doc["ProxyOverride"] = *config.bypass;
    // The folder is shared with the sealing key: owner only when made here.
    std::error_code ec;
    if (std::filesystem::create_directories(values_file_.parent_path(), ec))
        ::chmod(values_file_.parent_path().c_str(), 0700);
    if (auto w = json::write_file(values_file_, doc); !w)
        return std::unexpected(
            fmt::format(fmt::runtime(kWriteValuesFailed), json::write_error_text(w.error())));
    return {};
}

std::expected<void, std::string> LinuxSystemProxy::restore(const Marker& marker) {
    const auto folder = values_file_.parent_path();
    switch (desktop()) {
        case Desktop::Kde:
            return restore_kde(
                *kde_record(folder / kKdeSnapshotFile, folder / platform::kSealKeyName, &marker));
        case Desktop::Gnome:
            if (auto gnome = GnomeSettings::open())
                return restore_gnome(*gnome, *gnome_record(folder / kGnomeSnapshotFile, &marker));
            break;
        case Desktop::None:
            break;
    }
    return write_values(marker.previous);
}

std::expected<void, std::string> LinuxSystemProxy::restore_gnome(const GnomeSettings& gnome,
                                                                 const GnomeSnapshot& record) {
    // Key by key: every key still as we wrote it goes back to the user's (to none where they had none); a key
    // they changed while connected keeps their change, and the bypass list they edited comes back as theirs
    // with what they added. The record (the marker, which the caller removes after) keeps what we wrote until
    // the keys are back, so that a write cut short is still known for ours.
    for (int attempt = 1;; ++attempt) {
        const GnomeKeys state = gnome.state();
        const auto users = users_keys(state.keys, state.unset, record);
        const auto ours = keys_of_ours(state.keys, state.unset, record);
        if (before_desktop_write_) before_desktop_write_();
        // A change of the user's since the read is theirs: worked out again from it.
        if (attempt < kMoveAttempts && gnome.state() != state) continue;
        if (auto w = gnome.write(users.keys, users.unset, ours); !w) return w;
        break;
    }
    remove_old_records();
    return {};
}

std::expected<void, std::string> LinuxSystemProxy::set_gnome(const GnomeSettings& gnome,
                                                             const SystemProxyConfig& config,
                                                             Recording* recording) {
    const auto before = marker_before(recording);
    const auto snapshot =
        gnome_record(values_file_.parent_path() / kGnomeSnapshotFile, before ? &*before : nullptr);
    // Set outside a move, the user's setting as an older kavrel's record has it, or as the record gives it
    // with the keys in place: a restore.
    if (!recording && snapshot &&
        (from_gnome(snapshot->user) == config ||
         (snapshot->live() &&
          from_gnome(users_keys(gnome.current(), gnome.unset_keys(), *snapshot).keys) == config)))
        return restore_gnome(gnome, *snapshot);
    for (int attempt = 1;; ++attempt) {
        const GnomeKeys state = gnome.state();
        // Keys still as we wrote them before (a crash, a write cut short, a restore given up) are not the
        // user's setting: those are recorded as the user had them then, the others as they are.
        const GnomeKeys users = snapshot ? users_keys(state.keys, state.unset, *snapshot) : state;
        GnomeSnapshot next{users.keys, to_gnome(config), users.unset, true};
        // A missing value means GNOME's default, as a deleted Windows value means no setting.
        std::vector<std::string> reset;
        const GnomeProxy defaults = gnome.defaults();
        if (!config.server) {
            next.written.http = defaults.http;
            next.written.https = defaults.https;
            next.written.socks = defaults.socks;
            reset = {"http/host", "http/port", "https/host", "https/port", "socks/host", "socks/port"};
        }
        if (!config.bypass) {
            next.written.ignore_hosts = defaults.ignore_hosts;
            reset.emplace_back("ignore-hosts");
        }
        GnomeProxy values = next.written;
        std::optional<std::vector<std::string>> only;
        // Over a setting of ours still in place (a reconnect, a rotation, another proxy, a leftover), what
        // the user changed in it meanwhile stays as they changed it, and the user's setting from before the
        // connection stays recorded, the switch included: the end gives it back where ours is still in place.
        // Only the recorded bypass list follows their edits, which are carried in ours.
        if (snapshot && snapshot->live()) {
            next.user = snapshot->user;
            next.user.ignore_hosts = users.keys.ignore_hosts;
            next.user_unset = snapshot->user_unset;
            std::erase(next.user_unset, "ignore-hosts");
            if (named(users.unset, "ignore-hosts")) next.user_unset.emplace_back("ignore-hosts");
            auto again = ours_again(state.keys, state.unset, *snapshot, next.written, reset);
            next.written = std::move(again.written);
            values = std::move(again.values);
            reset = std::move(again.reset);
            only = std::move(again.keys);
        }
        // What the keys hold of ours now stays ours until the new values are in: a move cut before them
        // leaves an address that is still known for ours.
        if (snapshot) next.earlier = ours_in_place(state.keys, state.unset, *snapshot, next.written);
        // Recorded before GNOME changes, so that even a half-done write can be undone.
        if (recording) {
            if (auto w = record_move(*recording, json::dump(gnome_snapshot_doc(next))); !w) return w;
        }
        if (before_desktop_write_) before_desktop_write_();
        // A change of the user's since the read is theirs: the move is worked out again from it.
        if (attempt < kMoveAttempts && gnome.state() != state) continue;
        auto written = gnome.write(values, reset, only);
        if (written) step(MoveStep::DesktopWritten);
        return written;
    }
}

std::expected<void, std::string> LinuxSystemProxy::restore_kde(const KdeSnapshot& record) {
    // Entry by entry, as on GNOME: what is still as we wrote it goes back to the user's (removed where they
    // had no entry), what they changed while connected stays. The user's own entries always go back, locks
    // or not; the record keeps what we wrote until they are.
    const KdeSettings kde(session_.kioslaverc, session_.config_dirs);
    auto put =
        kde.update([&](const KdeProxy& current) -> std::expected<std::optional<KdeProxy>, std::string> {
            if (before_desktop_write_) before_desktop_write_();
            return users_entries(current, record);
        });
    if (!put) return put;
    remove_old_records();
    return {};
}

std::expected<void, std::string> LinuxSystemProxy::set_kde(const SystemProxyConfig& config,
                                                           Recording* recording) {
    auto moved = move_kde(config, recording);
    if (moved) step(MoveStep::DesktopWritten);
    return moved;
}

std::expected<void, std::string> LinuxSystemProxy::move_kde(const SystemProxyConfig& config,
                                                            Recording* recording) {
    const KdeSettings kde(session_.kioslaverc, session_.config_dirs);
    const auto key_file = values_file_.parent_path() / platform::kSealKeyName;
    const auto before = marker_before(recording);
    const auto snapshot =
        kde_record(values_file_.parent_path() / kKdeSnapshotFile, key_file, before ? &*before : nullptr);
    // Sealed in the marker: an address may carry a password.
    auto record = [&](const KdeSnapshot& next) -> std::expected<void, std::string> {
        if (!recording) return {};
        auto sealed = seal_kde_snapshot(key_file, next);
        if (!sealed) return std::unexpected(std::move(sealed.error()));
        return record_move(*recording, text::to_hex(*sealed));
    };
    // Set outside a move, the user's setting as recorded, or as the record gives it with the entries in
    // place: a restore.
    if (!recording && snapshot) {
        auto current = kde.current();
        if (!current)
            return std::unexpected(fmt::format(fmt::runtime(kKdeFailed),
                                               platform::SysError::from_errno(current.error()).text()));
        if (from_kde(snapshot->user) == config ||
            (snapshot->live() && from_kde(users_entries(*current, *snapshot)) == config))
            return restore_kde(*snapshot);
    }
    // Decided and written under KDE's lock, taken before the read: a save of Plasma's waits for the write.
    return kde.update([&](const KdeProxy& current) -> std::expected<std::optional<KdeProxy>, std::string> {
        // KDE holds this setting already: its entries stay as they are (a setting put back after ours was
        // refused writes nothing).
        if (from_kde(current) == config) {
            if (auto w = record(snapshot ? *snapshot : KdeSnapshot{current, current}); !w)
                return std::unexpected(std::move(w.error()));
            return std::nullopt;
        }
        // Entries still as we wrote them before (a crash, a write cut short) are not the user's setting:
        // those are recorded as the user had them then, the others as they are.
        KdeSnapshot next{snapshot ? users_entries(current, *snapshot) : current, to_kde(config), true};
        KdeProxy values = next.written;
        // Over a setting of ours still in place (a reconnect, a rotation, another proxy, a leftover), what
        // the user changed in it meanwhile stays as they changed it, and their setting from before the
        // connection stays recorded; only the recorded bypass list follows their edits, as on GNOME.
        if (snapshot && snapshot->live()) {
            auto no_proxy = std::move(next.user.no_proxy);
            next.user = snapshot->user;
            next.user.no_proxy = std::move(no_proxy);
            auto again = ours_again(current, *snapshot, next.written);
            next.written = std::move(again.written);
            values = std::move(again.values);
        }
        // As on GNOME: what the entries hold of ours now stays ours until the new ones are in.
        if (snapshot) next.earlier = ours_in_place(current, *snapshot, next.written);
        // Entries of ours that KDE would not use (locked, or read from elsewhere) would leave a proxy
        // reported as set that KDE's programs never see: refused before anything is written. What the user
        // left in place is theirs to have.
        if (values == next.written) {
            if (auto refused = kde.refusal(values)) return std::unexpected(std::move(*refused));
        }
        // Recorded before kioslaverc changes.
        if (auto w = record(next); !w) return std::unexpected(std::move(w.error()));
        if (before_desktop_write_) before_desktop_write_();
        return values;
    });
}

LinuxSystemProxy::~LinuxSystemProxy() {
    keeper_.request_stop();
    wake_keeper();
}

namespace {

// Our end hangs up once the guardian's is closed: it is gone (killed alone).
bool guard_running(const platform::OwnedFd& end) {
    if (!end.valid()) return false;
    pollfd wait{end.get(), POLLOUT, 0};
    return ::poll(&wait, 1, 0) >= 0 && (wait.revents & (POLLHUP | POLLERR)) == 0;
}

// Told so, the guardian ends without a restore; a pipe that ends without a word is kavrel gone.
void release_guard(platform::OwnedFd& end) {
    if (end.valid()) {
        [[maybe_unused]] auto n = ::send(end.get(), &kGuardReleased, 1, MSG_NOSIGNAL);
    }
    end.reset();
}

}  // namespace

void LinuxSystemProxy::watch(const std::filesystem::path& marker) {
    {
        auto w = watch_.lock();
        // One guardian follows the marker across moves: the one running holds the new marker from the instant
        // it is written, so no move leaves a moment unwatched.
        if (guard_running(w->end) && w->marker == marker) {
            w.unlock();
            return step(MoveStep::Watched);
        }
        release_guard(w->end);
        w->marker.clear();
        ++w->generation;
    }
    wake_keeper();
    if (guard_program_.empty()) return step(MoveStep::Watched);
    auto end = start_guard(marker);
    if (!end) return;
    {
        auto w = watch_.lock();
        w->end = std::move(*end);
        w->marker = marker;
        ++w->generation;
    }
    if (!keeper_.joinable()) {
        keeper_wake_ = platform::OwnedFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
        if (keeper_wake_.valid())
            keeper_ = std::jthread([this](const std::stop_token& stop) { keep_guard(stop); });
    }
    wake_keeper();
    step(MoveStep::Watched);
}

std::optional<platform::OwnedFd> LinuxSystemProxy::start_guard(const std::filesystem::path& marker) const {
    auto not_started = [](int error) -> std::optional<platform::OwnedFd> {
        fmt::print(stderr, fmt::runtime(kGuardNotStartedLine), platform::SysError::from_errno(error).text());
        return std::nullopt;
    };
    // A socket pair rather than a pipe: telling a guardian that is gone raises no SIGPIPE.
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) return not_started(errno);
    platform::OwnedFd theirs(ends[0]);
    platform::OwnedFd ours(ends[1]);
    std::vector<std::string> argv{guard_program_.string()};
    for (auto& a : guard_arguments(GuardJob{marker, values_file_, session_})) argv.push_back(std::move(a));
    // Outliving us, in "/" so that it keeps no folder of ours in use. Without a guardian the next start still
    // settles the marker, as it always did.
    platform::SpawnOptions options{.cwd = "/", .handed = {theirs.get()}, .detached = true};
    auto guardian = platform::spawn_child(argv, options);
    if (!guardian) {
        fmt::print(stderr, fmt::runtime(kGuardNotStartedLine), guardian.error().text());
        return std::nullopt;
    }
    give_own_scope(guardian->pid);
    return ours;
}

void LinuxSystemProxy::unwatch() {
    {
        auto w = watch_.lock();
        release_guard(w->end);
        w->marker.clear();
        ++w->generation;
    }
    wake_keeper();
}

void LinuxSystemProxy::wake_keeper() const {
    if (!keeper_wake_.valid()) return;
    const std::uint64_t one = 1;
    [[maybe_unused]] auto n = ::write(keeper_wake_.get(), &one, sizeof one);
}

void LinuxSystemProxy::keep_guard(const std::stop_token& stop) {
    std::optional<std::chrono::steady_clock::time_point> last_start;
    while (!stop.stop_requested()) {
        // A copy of our end to wait on: a move may close or replace it meanwhile. It only ever outlives the
        // watch's for a released guardian, which ends on its word, not on the hang-up.
        platform::OwnedFd end;
        std::filesystem::path dead;  // the marker of a guardian gone while watching
        std::uint64_t generation = 0;
        int timeout_ms = -1;
        {
            auto w = watch_.lock();
            if (!w->marker.empty() && !guard_running(w->end)) {
                // A guardian that cannot stay up (its program broken) is not started again in a tight loop.
                const auto now = std::chrono::steady_clock::now();
                if (last_start && now - *last_start < kGuardRestartGap) {
                    timeout_ms = static_cast<int>(
                        std::chrono::ceil<std::chrono::milliseconds>(kGuardRestartGap - (now - *last_start))
                            .count());
                } else {
                    dead = w->marker;
                    generation = w->generation;
                }
            } else if (w->end.valid()) {
                end = platform::OwnedFd(::fcntl(w->end.get(), F_DUPFD_CLOEXEC, 0));
            }
        }
        if (!dead.empty()) {
            // Started without the lock; kept only where no move changed the watch meanwhile.
            last_start = std::chrono::steady_clock::now();
            auto fresh = start_guard(dead);
            auto w = watch_.lock();
            if (w->generation != generation) {
                if (fresh) release_guard(*fresh);
            } else if (fresh) {
                w->end = std::move(*fresh);
            } else {
                // Left to the next move, as a guardian that could not start at the move is.
                w->end.reset();
                w->marker.clear();
            }
            continue;
        }
        pollfd waits[2] = {{keeper_wake_.get(), POLLIN, 0}, {end.valid() ? end.get() : -1, 0, 0}};
        if (::poll(waits, 2, timeout_ms) < 0 && errno != EINTR) return;
        if ((waits[0].revents & POLLIN) != 0) {
            std::uint64_t count = 0;
            [[maybe_unused]] auto n = ::read(keeper_wake_.get(), &count, sizeof count);
        }
    }
}

}  // namespace kavrel::desktop_proxy
