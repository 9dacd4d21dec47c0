#pragma once

#include <gio/gio.h>

#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kavrel/desktop_proxy/linux_system_proxy.hpp"

namespace kavrel::desktop_proxy {

// GNOME's org.gnome.system.proxy: the keys a GnomeProxy holds, read and written as they stand.
class GnomeSettings {
  public:
    // None when the schema is not installed.
    static std::optional<GnomeSettings> open();

    GnomeProxy current() const { return read(false); }
    // What the keys hold when nobody has set them.
    GnomeProxy defaults() const { return read(true); }
    // The keys among those a GnomeProxy holds that have no value of the user's, so that GNOME gives their
    // default ("mode", "ignore-hosts", "http/host", "http/port", … as dconf names them below the schema).
    std::vector<std::string> unset_keys() const;
    // Writes proxy's keys, except those named in `reset`, which go back to no value of the user's: a
    // default written as a value would stay when the system's default changes.
    std::expected<void, std::string> write(const GnomeProxy& proxy,
                                           const std::vector<std::string>& reset = {}) const;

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
    GnomeProxy read(bool defaults) const;
    // The settings object and key of a name of unset_keys().
    std::pair<GSettings*, const char*> key_of(std::string_view name) const;

    Ptr root_;
    Ptr http_;
    Ptr https_;
    Ptr socks_;
};

// The GNOME keys as they stood before we changed them ("user", with the keys that had no value of the user's)
// and as we last wrote them ("written"), in a file next to the values file.
struct GnomeSnapshot {
    GnomeProxy user;
    GnomeProxy written;
    std::vector<std::string> user_unset;  // a record written before this was kept reads as none
};
// None when the file is missing or damaged.
std::optional<GnomeSnapshot> read_gnome_snapshot(const std::filesystem::path& path);
std::expected<void, std::string> write_gnome_snapshot(const std::filesystem::path& path,
                                                      const GnomeSnapshot& snapshot);

}  // namespace kavrel::desktop_proxy
