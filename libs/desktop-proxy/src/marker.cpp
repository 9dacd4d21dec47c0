/*
 * Keeps a JSON record, the marker, of the proxy setting a kavrel puts in place (ours) and the one
 * it replaces (previous), so that the user's setting can be put back at the end or by a later run.
 * A writer holds a lock on a file named by its id, and whoever finds a marker probes that lock to
 * tell a live owner from a gone one. A move writes the marker before it changes the setting, while
 * restoring changes the setting before it removes the marker, so an interruption in either leaves
 * a record to work from. Settling leaves a live writer's marker alone, restores from a gone one's,
 * and falls back on other traces when no marker can be read.
 */
#include "kavrel/desktop_proxy/marker.hpp"

#include <fcntl.h>
#include <sys/file.h>

#include <fmt/format.h>

#include <array>
#include <cerrno>
#include <thread>

#include "kavrel/desktop_proxy/dead_address.hpp"
#include "kavrel/json/parse.hpp"
#include "kavrel/json/write_file.hpp"
#include "kavrel/platform/random.hpp"
#include "kavrel/platform/read_file.hpp"

namespace kavrel::desktop_proxy {

namespace {

// The object must have "enabled"; a repeated known key or a wrong type refuses all of it, while
// unknown keys are skipped. A null server or bypass reads the same as an absent one, which is how
// config_doc writes an unset field.
std::optional<SystemProxyConfig> read_config(const json::Value& v) {
    if (!v.is_object()) return std::nullopt;
    SystemProxyConfig out;
    std::array<bool, 3> seen{};
    for (const auto& m : v.object) {
        int index = m.key == "enabled" ? 0 : m.key == "server" ? 1 : m.key == "bypass" ? 2 : -1;
        if (index < 0) continue;
        if (seen[index]) return std::nullopt;
        // Marked before the null check below, so a null "server" followed by a second "server" is
        // still refused as a duplicate.
        seen[index] = true;
        if (index == 0) {
            if (m.value.type != json::Type::Bool) return std::nullopt;
            out.enabled = m.value.boolean;
            continue;
        }
        auto& field = index == 1 ? out.server : out.bypass;
        if (m.value.is_null()) continue;
        if (!m.value.is_string()) return std::nullopt;
        field = m.value.text;
    }
    if (!seen[0]) return std::nullopt;
    return out;
}

// A writer's name is its random hexadecimal id: nothing else ever becomes part of a file name.
bool writer_name(std::string_view id) {
    // Ids also come from marker text and directory listings. Without slashes or dots in them, the
    // path writer_file builds stays beside the marker.
    return !id.empty() && id.size() <= 64 &&
           id.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

// The marker's extension is replaced, not added to: proxy.json with id 1a2b gives
// proxy.1a2b.writer. gone_writers relies on this form when it searches by the marker's stem.
std::filesystem::path writer_file(const std::filesystem::path& marker, std::string_view id) {
    auto path = marker;
    path.replace_extension(fmt::format(".{}.writer", id));
    return path;
}

void remove_writer(const std::filesystem::path& marker, const std::optional<std::string>& id) {
    if (!id) return;
    std::error_code ec;
    std::filesystem::remove(writer_file(marker, *id), ec);
}

std::unexpected<std::string> restore_failed(const std::string& cause) {
    return std::unexpected(fmt::format(fmt::runtime(kRestoreProxyFailed), cause));
}

json::Doc config_doc(const SystemProxyConfig& c) {
    json::Doc d = json::Doc::object();
    d["enabled"] = c.enabled;
    d["server"] = c.server ? json::Doc(*c.server) : json::Doc(nullptr);
    d["bypass"] = c.bypass ? json::Doc(*c.bypass) : json::Doc(nullptr);
    return d;
}

}  // namespace

// All or nothing: both settings are required and a known key that is repeated or ill-typed voids
// the marker, so nothing is restored from a half-understood record. Unknown keys are ignored. A
// writer id is checked here, which makes the result fit to pass to writer_file.
std::optional<Marker> parse_marker(std::string_view text) {
    auto v = json::parse(text);
    if (!v || !v->is_object()) return std::nullopt;
    std::optional<SystemProxyConfig> ours;
    std::optional<SystemProxyConfig> previous;
    std::optional<std::string> desktop;
    std::optional<std::string> writer;
    std::optional<std::string> taken_over;
    bool seen_ours = false;
    bool seen_previous = false;
    // Needed because "desktop" may be null, which leaves the optional empty and could not reveal a
    // second occurrence. "writer" and "taken-over" refuse null, so their optionals serve as their
    // own flags.
    bool seen_desktop = false;
    for (const auto& m : v->object) {
        if (m.key == "ours") {
            if (seen_ours) return std::nullopt;
            seen_ours = true;
            ours = read_config(m.value);
            if (!ours) return std::nullopt;
        } else if (m.key == "previous") {
            if (seen_previous) return std::nullopt;
            seen_previous = true;
            previous = read_config(m.value);
            if (!previous) return std::nullopt;
        } else if (m.key == "writer") {
            if (writer || !m.value.is_string() || !writer_name(m.value.text)) return std::nullopt;
            writer = m.value.text;
        } else if (m.key == "taken-over") {
            if (taken_over || !m.value.is_string()) return std::nullopt;
            taken_over = m.value.text;
        } else if (m.key == "desktop") {
            if (seen_desktop || !(m.value.is_string() || m.value.is_null())) return std::nullopt;
            seen_desktop = true;
            if (m.value.is_string()) desktop = m.value.text;
        }
    }
    if (!ours || !previous) return std::nullopt;
    return Marker{std::move(*ours), std::move(*previous), std::move(desktop), std::move(writer),
                  std::move(taken_over)};
}

// A missing, unreadable or malformed file gives the same empty result; settle_marker looks at the
// file's type afterwards to tell a damaged marker from an absent one.
std::optional<Marker> read_marker(const std::filesystem::path& path) {
    auto text = platform::read_file(path);
    if (!text) return std::nullopt;
    return parse_marker(*text);
}

json::Doc to_doc(const Marker& marker) {
    json::Doc d = json::Doc::object();
    d["ours"] = config_doc(marker.ours);
    d["previous"] = config_doc(marker.previous);
    // Unset fields are left out, not written as null, since parse_marker refuses a null writer or
    // taken-over.
    if (marker.desktop) d["desktop"] = *marker.desktop;
    if (marker.writer) d["writer"] = *marker.writer;
    if (marker.taken_over) d["taken-over"] = *marker.taken_over;
    return d;
}

std::expected<void, std::string> write_marker(const std::filesystem::path& path, const Marker& marker) {
    if (auto w = json::write_file(path, to_doc(marker)); !w)
        return std::unexpected(
            fmt::format(fmt::runtime(kWriteMarkerFailed), json::write_error_text(w.error())));
    return {};
}

void remove_marker(const std::filesystem::path& path) {
    std::error_code ec;
    std::filesystem::remove(path, ec);
}

// Waits until the lock is free. The lock sits on a sibling file because the marker itself comes
// and goes: a lock on a removed file would not exclude someone who opens its successor. If the
// file cannot be opened, the returned object holds no lock.
ProxyFileLock ProxyFileLock::take(const std::filesystem::path& marker) {
    auto path = marker;
    path.replace_extension(".lock");
    platform::OwnedFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!fd.valid()) return ProxyFileLock(std::move(fd));
    // A signal can end the wait early with EINTR; the wait then starts again.
    while (::flock(fd.get(), LOCK_EX) != 0 && errno == EINTR) {
    }
    return ProxyFileLock(std::move(fd));
}

// The lock, not the file, shows that the writer lives. The kernel drops it once the descriptor is
// closed, even after a crash, so a file left by a killed process does not pass for a live writer.
ProxyWriter ProxyWriter::hold(const std::filesystem::path& marker) {
    std::string id = platform::random_hex(8);
    auto file = writer_file(marker, id);
    // O_EXCL refuses an existing file, so two writers cannot share an id's file, and O_CLOEXEC
    // keeps a program started from here from holding the lock on after exec.
    platform::OwnedFd fd(::open(file.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
    // Without its file (an unwritable folder) no marker of ours can be written either.
    if (fd.valid()) {
        while (::flock(fd.get(), LOCK_EX) != 0 && errno == EINTR) {
        }
    }
    return ProxyWriter(std::move(file), std::move(id), std::move(fd));
}

ProxyWriter::~ProxyWriter() {
    // Only an object with a descriptor has a file to remove. The name goes while the lock is still
    // held, as fd_ is destroyed after this body.
    if (!fd_.valid()) return;
    std::error_code ec;
    std::filesystem::remove(file_, ec);
}

// Tries for a shared lock without waiting: EWOULDBLOCK means that the writer still has its
// exclusive one. Shared, so that two probes at the same moment do not take each other for a live
// writer. A malformed id, a file that cannot be opened or another lock error counts as not alive.
bool writer_alive(const std::filesystem::path& marker, std::string_view writer) {
    if (!writer_name(writer)) return false;
    platform::OwnedFd fd(::open(writer_file(marker, writer).c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (!fd.valid()) return false;
    while (::flock(fd.get(), LOCK_SH | LOCK_NB) != 0) {
        if (errno != EINTR) return errno == EWOULDBLOCK;
    }
    return false;
}

std::vector<std::string> gone_writers(const std::filesystem::path& marker) {
    std::vector<std::string> out;
    // For proxy.json the prefix is "proxy." (6 characters) and the suffix has 7, so
    // proxy.1a2b.writer, 17 long, yields the 4 characters from position 6: 1a2b.
    const auto prefix = marker.stem().string() + ".";
    constexpr std::string_view suffix = ".writer";
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(marker.parent_path(), ec)) {
        const auto name = entry.path().filename().string();
        // The length test comes first for a reason: proxy.writer matches both prefix and suffix by
        // sharing one dot, and its 12 - 6 - 7 would wrap below zero in the line that cuts out the
        // id.
        if (name.size() <= prefix.size() + suffix.size() || !name.starts_with(prefix) ||
            !name.ends_with(suffix))
            continue;
        auto id = name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
        if (writer_name(id) && !writer_alive(marker, id)) out.push_back(std::move(id));
    }
    return out;
}

// A marker without a writer may be settled by anyone. The caller's own id is compared before the
// probe, because flock treats a second open as another holder even within one process, so
// writer_alive would report the caller itself as live.
bool ours_to_settle(const std::filesystem::path& path, const Marker& marker,
                    const std::optional<std::string>& self) {
    return !marker.writer || marker.writer == self || !writer_alive(path, *marker.writer);
}

// Uses the marker only when it records our_server and its writer is the caller, gone or unnamed.
// In other cases the file is left as it is and only the setting in place is looked at.
std::expected<void, std::string> restore_marked(SystemProxyOps& ops, const std::filesystem::path& path,
                                                const std::optional<std::string>& our_server,
                                                const std::optional<std::string>& self) {
    auto marker = read_marker(path);
    if (marker && marker->ours.server == our_server && ours_to_settle(path, *marker, self)) {
        // Anything of ours left, however little a write cut short put in, goes; a setting the user changed
        // since is theirs. The marker, the only record of the user's setting, goes once that is back.
        auto holds = ops.holds(*marker);
        // Failures return before remove_marker, so the record survives for another attempt.
        if (!holds) return restore_failed(holds.error());
        if (*holds) {
            if (auto s = ops.restore(*marker); !s) return restore_failed(s.error());
        } else {
            ops.forget_ours();
        }
        remove_marker(path);
        // A gone writer's lock file goes with its marker.
        if (marker->writer != self) remove_writer(path, marker->writer);
        return {};
    }
    // No record of ours: our setting, when it is still in place, is switched off.
    auto current = ops.get();
    if (!current) return restore_failed(current.error());
    // With no our_server nothing can match, and the setting stays as it is.
    if (current->enabled && current->server && our_server && *current->server == *our_server) {
        if (auto s = ops.set(SystemProxyConfig{}); !s) return restore_failed(s.error());
    }
    return {};
}

std::expected<void, std::string> SystemProxyOps::restore(const Marker& marker) {
    return set(marker.previous);
}

// Only an enabled setting at the recorded server counts. The bypass list is not compared, and two
// unset servers are no match.
std::expected<bool, std::string> SystemProxyOps::holds(const Marker& marker) {
    auto current = get();
    if (!current) return std::unexpected(std::move(current.error()));
    return current->enabled && current->server && marker.ours.server &&
           *current->server == *marker.ours.server;
}

std::expected<void, std::string> SystemProxyOps::switch_off() {
    auto current = get();
    if (!current) return std::unexpected(std::move(current.error()));
    if (!current->enabled) return {};
    // Server and bypass are kept and only the switch changes, so the user can turn the same values
    // on again.
    return set(SystemProxyConfig{false, current->server, current->bypass});
}

// Writing the record first means that a cut between the steps leaves a marker whose setting is not
// yet in place; holds then says no and nothing is overwritten. MoveFailure gets false when the
// record could not be written and true once it has been.
std::expected<void, MoveFailure> SystemProxyOps::move(const std::filesystem::path& record,
                                                      const Marker& marker) {
    if (auto w = write_marker(record, marker); !w)
        return std::unexpected(MoveFailure{MoveFailure::Step::Record, false, std::move(w.error())});
    if (auto s = set(marker.ours); !s)
        return std::unexpected(MoveFailure{MoveFailure::Step::Setting, true, std::move(s.error())});
    return {};
}

// Finds what to save as previous. Say an earlier kavrel put port 8001 over the user's 3128 and
// 8001 is still in place: the answer is 3128 from its marker. Taking 8001 would later restore a
// kavrel's address as if it were the user's.
std::expected<SystemProxyConfig, std::string> SystemProxyOps::users_setting(const Marker* earlier) {
    auto current = get();
    if (!current) return current;
    if (earlier && earlier->ours.server) {
        auto leftover = holds(*earlier);
        if (!leftover) return std::unexpected(std::move(leftover.error()));
        if (*leftover) return earlier->previous;
    }
    return current;
}

std::expected<void, std::string> settle_marker(SystemProxyOps& ops, const std::filesystem::path& marker,
                                               const std::optional<std::string>& self) {
    if (auto m = read_marker(marker)) {
        // A live kavrel's setting is its own to put back.
        if (!ours_to_settle(marker, *m, self)) return {};
        // A move cut before the setting changed, over another kavrel's: the setting in place is still at that
        // one's address (two kavrels never listen on one port), so its record is the one in place again, for
        // it to keep while it lives or to settle now.
        if (auto before = m->taken_over ? parse_marker(*m->taken_over) : std::nullopt;
            before && before->writer != self) {
            // Example: A set port 8001, then B recorded 8002 with A's marker in taken_over and was
            // cut off. The setting still says 8001, so A's record goes back. If both used the same
            // port, the setting could not tell them apart, and B's record stays.
            auto current = ops.get();
            if (current && current->enabled && current->server && current->server == before->ours.server &&
                current->server != m->ours.server) {
                // A's record must be on disk before B's lock file goes, and before restore_marked,
                // which reads the marker from the file again.
                if (auto w = write_marker(marker, *before); !w) return restore_failed(w.error());
                if (m->writer != self) remove_writer(marker, m->writer);
                m = std::move(before);
                // The record now has another owner, who may still be running, so the question is
                // asked anew.
                if (!ours_to_settle(marker, *m, self)) return {};
            }
        }
        return restore_marked(ops, marker, m->ours.server, self);
    }
    // A marker lost or damaged: an older kavrel's records beside it may still tell what is ours and what is
    // the user's.
    auto recovered = ops.restore_recorded();
    if (!recovered) return restore_failed(recovered.error());
    const auto gone = gone_writers(marker);
    // Damaged is a file of ours that cannot be read; what kavrel never writes (a folder, a FIFO) tells
    // nothing.
    std::error_code ec;
    // symlink_status does not follow links, so a symbolic link at this path does not count as
    // damaged, nor does a missing file.
    const bool damaged =
        std::filesystem::symlink_status(marker, ec).type() == std::filesystem::file_type::regular;
    // Without a damaged marker or a gone writer's file, nothing shows that a kavrel was here, and
    // a dead local address may be the user's own.
    if (!*recovered && (damaged || !gone.empty())) {
        // Nothing records the user's setting any more, yet a kavrel's was in place: its address, where nobody
        // answers on it now, goes.
        auto current = ops.get();
        if (!current) return restore_failed(current.error());
        if (current->enabled && names_dead_loopback(current->server)) {
            if (auto off = ops.switch_off(); !off) return restore_failed(off.error());
            fmt::print(stderr, fmt::runtime(kDeadAddressOffLine), *current->server);
        }
    }
    // The traces go last: the error returns above keep them, so a later run can still draw the
    // same conclusion.
    remove_marker(marker);
    for (const auto& id : gone) remove_writer(marker, id);
    return {};
}

}  // namespace kavrel::desktop_proxy
