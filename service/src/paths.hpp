#pragma once

#include <expected>
#include <filesystem>
#include <string>

namespace kavrel::service {

inline constexpr std::string_view kDefaultStateRoot = "/var/lib/kavrel";
inline constexpr std::string_view kProgramName = "kavrel-service";

// The service's full paths. The state root is fixed in production; tests pass another one explicitly.
struct Paths {
    std::filesystem::path sing_box;     // install_dir / "sing-box", unless an engine path was given
    std::filesystem::path install_dir;  // the folder of the running program
    std::filesystem::path program;      // the running program: install_dir / kProgramName unless read
    std::filesystem::path service_dir;  // root / "service"
    std::filesystem::path update_dir;   // root / "update"
    std::filesystem::path config;       // service_dir / "config.json"
    std::filesystem::path log;          // service_dir / "service.log"

    // From the running program's location and the state root; nothing is touched on disk.
    static std::expected<Paths, std::string> resolve(const std::filesystem::path& state_root);
    // The same with an explicit installation folder (tests, and a program path that cannot be read).
    static Paths make(const std::filesystem::path& install_dir, const std::filesystem::path& state_root);

    // Creates and locks down the root, service and update folders (root only, 0700), replacing links by real
    // folders, then empties the service folder but for the previous log, which becomes "service.old.log".
    std::expected<void, std::string> prepare() const;
};

// Creates the folder with mode 0700 owned by the current user, or makes an existing one so; a symbolic link
// in its place is removed (never followed) and a real folder made.
std::expected<void, std::string> secure_dir(const std::filesystem::path& dir);
// Moves "service.log" to "service.old.log" and removes every other entry without following links.
std::expected<void, std::string> clean_dir(const std::filesystem::path& dir);

}  // namespace kavrel::service
