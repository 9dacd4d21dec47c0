#pragma once

#include <gio/gio.h>

#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "kavrel/core/system_proxy/linux_system_proxy.hpp"

namespace kavrel::core {

// GNOME's org.gnome.system.proxy: the keys a GnomeProxy holds, read and written as they stand.
class GnomeSettings {
  public:
    // None when the schema is not installed.
    static std::optional<GnomeSettings> open();

    GnomeProxy current() const { return read(false); }
    // What the keys hold when nobody has set them.
    GnomeProxy defaults() const { return read(true); }
    std::expected<void, std::string> write(const GnomeProxy& proxy) const;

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

    Ptr root_;
    Ptr http_;
    Ptr https_;
    Ptr socks_;
};

// The GNOME keys as they stood before we changed them ("user") and as we last wrote them ("written"), in a
// file next to the values file.
struct GnomeSnapshot {
    GnomeProxy user;
    GnomeProxy written;
};
// None when the file is missing or damaged.
std::optional<GnomeSnapshot> read_gnome_snapshot(const std::filesystem::path& path);
std::expected<void, std::string> write_gnome_snapshot(const std::filesystem::path& path,
                                                      const GnomeSnapshot& snapshot);

}  // namespace kavrel::core
