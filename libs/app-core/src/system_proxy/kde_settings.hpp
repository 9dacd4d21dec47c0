#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "kavrel/core/system_proxy/linux_system_proxy.hpp"

namespace kavrel::core {

// KDE Plasma's proxy setting: the [Proxy Settings] entries of kioslaverc, read and written in place.
class KdeSettings {
  public:
    explicit KdeSettings(std::filesystem::path kioslaverc) : file_(std::move(kioslaverc)) {}

    // The entries as the file holds them (a missing file holds none), or the system's error number.
    std::expected<KdeProxy, int> current() const;
    // Puts the entries into the file in one step, keeping every other byte, then tells running programs
    // (KIO's reparse signal on the session bus; nothing is told without a bus). A file left empty is removed.
    std::expected<void, std::string> write(const KdeProxy& entries) const;

  private:
    std::filesystem::path file_;
};

// The KDE entries as they were before we changed them ("user") and as we last wrote them ("written"), sealed
// under the user's key in a file next to the values file.
struct KdeSnapshot {
    KdeProxy user;
    KdeProxy written;
};
// None when the file is missing, damaged or cannot be opened with the key.
std::optional<KdeSnapshot> read_kde_snapshot(const std::filesystem::path& file,
                                             const std::filesystem::path& key_file);
std::expected<void, std::string> write_kde_snapshot(const std::filesystem::path& file,
                                                    const std::filesystem::path& key_file,
                                                    const KdeSnapshot& snapshot);

// What the sealed snapshot is bound to.
inline constexpr std::string_view kKdeSnapshotLabel = "vn.telmor.kavrel/kde-proxy/v1";

}  // namespace kavrel::core
