#pragma once

#include <expected>
#include <filesystem>
#include <set>
#include <string_view>

#include "kavrel/json/writer.hpp"
#include "kavrel/runner/error.hpp"
#include "kavrel/sync/guarded.hpp"

namespace kavrel::core {

// The engine documents written into the run folder. Each holds the passwords and keys of the proxies it
// runs, so none stays on disk once its engine has read it, nor after kavrel ends; a kill leaves them to the
// next start, which empties the folder.
class EngineDocuments {
  public:
    explicit EngineDocuments(std::filesystem::path run_dir) : run_dir_(std::move(run_dir)) {}

    // Writes doc as a new "<prefix>-<12 random hex digits>.json" (0600); refused once ended.
    std::expected<std::filesystem::path, runner::RunnerError> write(std::string_view prefix,
                                                                    const json::Doc& doc);
    // The document is read (its engine has started) or of no more use.
    void remove(const std::filesystem::path& path);
    // kavrel ends: every document still on disk goes, and no new one is written.
    void end();

  private:
    struct Written {
        std::set<std::filesystem::path> files;
        bool ended = false;
    };
    const std::filesystem::path run_dir_;
    sync::Guarded<Written> written_;
};

}  // namespace kavrel::core
