#pragma once

#include <gio/gio.h>

#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "kavrel/desktop_proxy/linux_system_proxy.hpp"
#include "kavrel/json/writer.hpp"

namespace kavrel::desktop_proxy {

// One step of writing GNOME's keys: a key (as dconf names it below the schema: "mode", "http/host", …) set to
// a text, a number or a list of texts, or reset to no value of the user's.
struct GnomeKeyWrite {
    using Value = std::variant<std::monostate, std::string, int, std::vector<std::string>>;
    std::string key;
    Value value;  // std::monostate: reset
    bool operator==(const GnomeKeyWrite&) const = default;
};

// The writes that put proxy's keys in place (those named in `reset` to no value of the user's), in the order
// they are made: the addresses, then the hosts that go direct; the switch last when it turns the proxy on
// ("manual"), once the addresses it points at are in place, and first otherwise, so that a write cut short
// never turns a proxy on at half-written addresses and a restore turns ours off before anything else.
std::vector<GnomeKeyWrite> gnome_writes(const GnomeProxy& proxy, const std::vector<std::string>& reset = {});

// The GNOME keys as they stood before we changed them ("user", with the keys that had no value of the user's)
// and as we last wrote them ("written"), in a file next to the values file.
struct GnomeSnapshot {
    GnomeProxy user;
    GnomeProxy written;
    std::vector<std::string> user_unset;  // a record written before this was kept reads as none
    // Written by a connection still in place, even where every key is the user's by now (they replaced all
    // of ours); a record without it reads as held while what we wrote differs from the user's.
    bool held = false;
    // What the keys held of ours when this record was written (the move before, or one cut short): ours as
    // well, so that a move cut before its keys are in place still knows the ones it found. A port we listened
    // on is never the user's, so it stays ours for the record's life.
    std::optional<GnomeProxy> earlier = std::nullopt;
    bool live() const { return held || written != user; }
};
// The keys in place (`current`, those without a value of the user's named in `current_unset`) that still hold
// what we wrote (`record.written`) over the user's (`record.user`, `record.user_unset`): a key at our value
// where the user's differs, or at the same text where the user had no value of their own. A key at another
// value is the user's own change, kept; a port of theirs beside our host keeps that host with it, while our
// port beside a host of theirs stays ours (a port we listened on is never the user's). A key the user set to
// the very value we wrote is taken for ours: it is told from ours by nothing, and the user's recorded value
// is the safe one (never a dead address of ours). A key without a value of the user's is never ours: we set
// every key we write, so the user reset it. The bypass list the user edited is ours while it still holds an
// entry of ours they did not have, or lacks one of their own (users_bypass).
std::vector<std::string> keys_of_ours(const GnomeProxy& current,
                                      const std::vector<std::string>& current_unset,
                                      const GnomeSnapshot& record);

// The user's own keys: those in place, except the keys of ours (keys_of_ours), which are the user's as
// recorded (without a value where the user had none); a bypass list the user edited is their own entries
// with what they added (users_bypass). What is recorded as the user's setting and what a restore leaves are
// this, so neither ever holds a value of ours.
struct GnomeKeys {
    GnomeProxy keys;
    std::vector<std::string> unset;
    bool operator==(const GnomeKeys&) const = default;
};
GnomeKeys users_keys(const GnomeProxy& current, const std::vector<std::string>& current_unset,
                     const GnomeSnapshot& record);

// Our keys written again over a setting of ours in place (a reconnect, a rotation, another proxy): `fresh`
// (with the keys named in `fresh_reset` to no value of the user's) in every key still as we wrote it; what
// the user changed meanwhile stays as they left it (the switch turned off or to PAC, a key reset, an address
// either half of which they changed, as users_keys leaves it, so never with a port of ours), and their edits
// of our bypass list, which is the same at every move, are carried (carried_bypass). The record keeps our own
// value of a key the user changed, never theirs: the switch turned on again over our addresses is ours, and
// the end gives back the user's switch from before the connection.
struct GnomeRewrite {
    GnomeProxy written;  // ours, as the record keeps it
    GnomeProxy values;   // the keys after the move; only those named in `keys` are written
    std::vector<std::string> reset;
    std::vector<std::string> keys;
};
GnomeRewrite ours_again(const GnomeProxy& current, const std::vector<std::string>& current_unset,
                        const GnomeSnapshot& record, const GnomeProxy& fresh,
                        const std::vector<std::string>& fresh_reset);

// The keys of ours in place (keys_of_ours, the bypass list aside, which is the same at every move) over
// `fresh`: what a record written before the next move keeps as `earlier`; none when it adds nothing.
std::optional<GnomeProxy> ours_in_place(const GnomeProxy& current,
                                        const std::vector<std::string>& current_unset,
                                        const GnomeSnapshot& record, const GnomeProxy& fresh);

// GNOME's org.gnome.system.proxy: the keys a GnomeProxy holds, read and written as they stand.
class GnomeSettings {
  public:
    // None when the schema is not installed.
    static std::optional<GnomeSettings> open();

    GnomeProxy current() const { return read(false); }
    // The keys in place with those that have no value of the user's.
    GnomeKeys state() const { return GnomeKeys{current(), unset_keys()}; }
    // What the keys hold when nobody has set them.
    GnomeProxy defaults() const { return read(true); }
    // The keys among those a GnomeProxy holds that have no value of the user's, so that GNOME gives their
    // default ("mode", "ignore-hosts", "http/host", "http/port", … as dconf names them below the schema).
    std::vector<std::string> unset_keys() const;
    // Writes proxy's keys, except those named in `reset`, which go back to no value of the user's: a
    // default written as a value would stay when the system's default changes.
    // With `only`, just the keys it names are written. A key that already holds the value is not written.
    std::expected<void, std::string> write(const GnomeProxy& proxy,
                                           const std::vector<std::string>& reset = {},
                                           const std::optional<std::vector<std::string>>& only = {}) const;
    // Waits until dconf has applied every write already sent to it, those of a process killed meanwhile
    // included: once the bus has dropped the connections of ended processes, an empty change of our own is
    // answered only after them. About 2 s at most, whatever the bus does. Nothing to wait for where
    // GSettings keeps the keys elsewhere.
    void await_writes_sent() const;
    // Makes the writes as one change (GSettings' delayed apply), so that no reader sees half of them, and
    // none at all when one is refused. A write of the value a key already holds is left out.
    std::expected<void, std::string> apply(std::span<const GnomeKeyWrite> writes) const;

  private:
    struct Unref {
        void operator()(gpointer p) const { g_object_unref(p); }
    };
    using Ptr = std::unique_ptr<GSettings, Unref>;

    GnomeSettings(Ptr root, Ptr http, Ptr https, Ptr socks)
        : root_(std::move(root)),
          http_(std::move(http)),
          https_(std::move(https)),
          socks_(std::move(socks)) {}
    static std::optional<GnomeSettings> open_tree(bool delayed);
    GnomeProxy read(bool defaults) const;
    // The settings object and key of a name of unset_keys().
    std::pair<GSettings*, const char*> key_of(std::string_view name) const;

    Ptr root_;
    Ptr http_;
    Ptr https_;
    Ptr socks_;
};

// The record an older kavrel kept in a file of its own beside the values file (kGnomeSnapshotFile), as the
// tests write it too; none when the file is missing or damaged.
std::optional<GnomeSnapshot> read_gnome_snapshot(const std::filesystem::path& path);
std::expected<void, std::string> write_gnome_snapshot(const std::filesystem::path& path,
                                                      const GnomeSnapshot& snapshot);
// The same as a JSON text: the record the marker keeps.
json::Doc gnome_snapshot_doc(const GnomeSnapshot& snapshot);
std::optional<GnomeSnapshot> parse_gnome_snapshot(std::string_view text);

}  // namespace kavrel::desktop_proxy
