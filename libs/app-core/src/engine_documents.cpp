/*
 * Writes JSON documents under random names in the run folder and remembers them, so that whatever
 * was not removed singly is deleted by end. The set of files and the ended flag share one lock.
 */
#include "kavrel/core/engine_documents.hpp"

#include <cerrno>

#include "kavrel/runner/random.hpp"
#include "kavrel/runner/write_config.hpp"

namespace kavrel::core {

namespace {

// The error_code overload keeps a failed deletion from throwing, so end goes on to the next file.
void remove_file(const std::filesystem::path& path) {
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
}

}  // namespace

std::expected<std::filesystem::path, runner::RunnerError> EngineDocuments::write(std::string_view prefix,
                                                                                 const json::Doc& doc) {
    auto path = run_dir_ / (std::string(prefix) + "-" + runner::random_secret().substr(0, 12) + ".json");
    // Written under the lock, so that an end never misses a document being written.
    auto w = written_.lock();
    // Ending is final: a later write gets ECANCELED before a file exists, since no end would come
    // to delete it.
    if (w->ended)
        return std::unexpected(
            runner::RunnerError{runner::RunnerError::WriteConfig{platform::SysError::from_errno(ECANCELED)}});
    if (auto written = runner::write_config(path, doc); !written) return std::unexpected(written.error());
    w->files.insert(path);
    return path;
}

void EngineDocuments::remove(const std::filesystem::path& path) {
    auto w = written_.lock();
    remove_file(path);
    w->files.erase(path);
}

void EngineDocuments::end() {
    auto w = written_.lock();
    w->ended = true;
    for (const auto& path : w->files) remove_file(path);
    w->files.clear();
}

}  // namespace kavrel::core
