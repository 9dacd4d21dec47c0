#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "kavrel/core/update/manifest.hpp"

namespace kavrel::core {

namespace update {

// The accepted offer of the last check that found a newer release; the download works from it.
struct PendingUpdate {
    std::string version;
    url::Url url;  // the full installer, as the address rule accepted it
    std::uint64_t size = 0;
    std::string sha256;
    update_sign::Signature signature{};
    std::optional<std::string> notes;
    std::optional<VerifiedPatch> patch;  // only while it fitted the installed files
};

// A hash of an installed file, valid while its size and modification time stay the same.
struct FileHash {
    std::uint64_t size = 0;
    std::filesystem::file_time_type modified;
    std::string sha256;
};

}  // namespace update

// The update client's state in AppCore, behind its own mutex.
struct UpdateState {
    std::optional<update::PendingUpdate> pending;
    std::map<std::filesystem::path, update::FileHash> file_hashes;  // never emptied while the program runs
};

}  // namespace kavrel::core
