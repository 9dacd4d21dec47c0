#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "kavrel/desktop_proxy/linux_system_proxy.hpp"

namespace kavrel::desktop_proxy {

// KDE Plasma's proxy setting: the [Proxy Settings] entries of kioslaverc, read and written in place.
class KdeSettings {
  public:
    // The user's kioslaverc, and the folders of the system's ones (XDG_CONFIG_DIRS, most important first).
    explicit KdeSettings(std::filesystem::path kioslaverc,
                         std::vector<std::filesystem::path> config_dirs = {})
        : file_(std::move(kioslaverc)), config_dirs_(std::move(config_dirs)) {}

    // The entries as the file holds them (a missing file holds none), or the system's error number.
    std::expected<KdeProxy, int> current() const;
    // Why KDE would not use `entries` once written: a lock on them (the user's own, which KDE's writers keep
    // to, or the system's) or another entry KDE reads instead of them. None when it would.
    std::optional<std::string> refusal(const KdeProxy& entries) const;
    // Puts the entries into the file in one step under KDE's own lock file, keeping every other byte, then
    // tells running programs (KIO's reparse signal on the session bus; nothing is told without a bus). A file
    // left empty is removed. With `checked`, entries KDE would not use (refusal()) are refused and nothing
    // is written.
    std::expected<void, std::string> write(const KdeProxy& entries, bool checked = false) const;
    // What to write given the entries in place: the entries (none: nothing is written), or an error, which
    // writes nothing.
    using Change = std::function<std::expected<std::optional<KdeProxy>, std::string>(const KdeProxy&)>;
    // write() with the entries worked out from those in place, under KDE's lock from the read to the write,
    // as KDE's own writers hold it: no save of Plasma's lands between them.
    std::expected<void, std::string> update(const Change& change, bool checked = false) const;

  private:
    std::optional<std::string> refusal(const std::string& after, const KdeProxy& entries) const;

    std::filesystem::path file_;
    std::vector<std::filesystem::path> config_dirs_;
};

// The KDE entries as they were before we changed them ("user") and as we last wrote them ("written"), sealed
// under the user's key in a file next to the values file.
struct KdeSnapshot {
    KdeProxy user;
    KdeProxy written;
    // As on GNOME: written by a connection still in place, even where every entry is the user's by now.
    bool held = false;
    // As on GNOME: the entries of ours in place when this record was written, ours as well.
    std::optional<KdeProxy> earlier = std::nullopt;
    bool live() const { return held || written != user; }
};

// The entries in place that still hold what we wrote (`record.written`) over the user's (`record.user`): an
// entry at our value (as KDE reads it) where the user's differs, a missing one included. An entry at
// another value is the user's own change, kept, as is one they deleted; one the user set to the very value we
// wrote is taken for ours, as on GNOME. The bypass list the user edited is ours while it still holds a host
// of ours they did not have, or lacks one of their own (users_bypass). By their keys in kioslaverc.
std::vector<std::string_view> entries_of_ours(const KdeProxy& current, const KdeSnapshot& record);
// The user's own entries: those in place, except the entries of ours, which are the user's as recorded (no
// entry where the user had none); a bypass list the user edited is their own hosts with what they added.
// What is recorded as the user's setting and what a restore leaves.
KdeProxy users_entries(const KdeProxy& current, const KdeSnapshot& record);

// Our entries written again over a setting of ours in place (a reconnect, a rotation, another proxy), as on
// GNOME: `fresh` in every entry still as we wrote it; an entry the user changed or deleted meanwhile stays as
// they left it (ProxyType switched off or to PAC, NoProxyFor deleted, an address without a port of ours), and
// our bypass list, the same at every move, keeps their edits (carried_bypass). The record keeps our own value
// of an entry the user changed, never theirs.
struct KdeRewrite {
    KdeProxy written;  // ours, as the record keeps it
    KdeProxy values;   // the entries to put in the file
};
KdeRewrite ours_again(const KdeProxy& current, const KdeSnapshot& record, const KdeProxy& fresh);
// As on GNOME: the entries of ours in place (NoProxyFor aside) over `fresh`, for the next record's
// `earlier`; none when it adds nothing.
std::optional<KdeProxy> ours_in_place(const KdeProxy& current, const KdeSnapshot& record,
                                      const KdeProxy& fresh);

// The record an older kavrel kept in a file of its own beside the values file (kKdeSnapshotFile), as the
// tests write it too; none when the file is missing, damaged or cannot be opened with the key.
std::optional<KdeSnapshot> read_kde_snapshot(const std::filesystem::path& file,
                                             const std::filesystem::path& key_file);
std::expected<void, std::string> write_kde_snapshot(const std::filesystem::path& file,
                                                    const std::filesystem::path& key_file,
                                                    const KdeSnapshot& snapshot);
// The same sealed bytes without a file: the record the marker keeps, in hexadecimal.
std::expected<std::string, std::string> seal_kde_snapshot(const std::filesystem::path& key_file,
                                                          const KdeSnapshot& snapshot);
std::optional<KdeSnapshot> open_kde_snapshot(std::string_view sealed, const std::filesystem::path& key_file);

// What the sealed snapshot is bound to.
inline constexpr std::string_view kKdeSnapshotLabel = "vn.telmor.kavrel/kde-proxy/v1";

}  // namespace kavrel::desktop_proxy
