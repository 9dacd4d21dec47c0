#pragma once

// The store of a million proxies that several benchmarks read (the import's floor, the export refused for
// its size, the window with a million proxies). scripts/bench makes it once per run with fill-store and
// names its folder in KAVREL_BENCH_STORE: DIR/data is the GUI data folder (proxies.db), DIR/seal.key its key.
// A benchmark run on its own makes one in a temporary folder the first time it asks. Readers only: a
// benchmark that changes a store works on a copy.
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>

#include "floor.hpp"
#include "kavrel/testkit/testkit.hpp"

namespace kavrel::bench {

inline constexpr std::size_t kMillion = 1'000'000;

struct SharedStore {
    std::filesystem::path data;      // the data folder, holding proxies.db
    std::filesystem::path seal_key;  // the key its secrets are sealed with
};

// The folder's store made by fill-store when it is not there yet: argv of a fill-store run.
inline std::vector<std::string> fill_store_args(const std::filesystem::path& dir, std::size_t count) {
    return {KAVREL_FILL_STORE,           "--data",  (dir / "data").string(), "--seal-key",
            (dir / "seal.key").string(), "--count", std::to_string(count)};
}

// The shared store, made first when missing; nothing when fill-store fails.
inline std::optional<SharedStore> shared_store_1m() {
    static std::unique_ptr<testkit::TempDir> own;
    std::filesystem::path dir;
    if (const char* named = std::getenv("KAVREL_BENCH_STORE"); named != nullptr && named[0] != '\0') {
        dir = named;
    } else {
        if (!own) own = std::make_unique<testkit::TempDir>("kavrel-bench-store-1m");
        dir = own->path();
    }
    SharedStore store{dir / "data", dir / "seal.key"};
    if (!std::filesystem::exists(store.data / "proxies.db") && !run_tool(fill_store_args(dir, kMillion)))
        return std::nullopt;
    return store;
}

}  // namespace kavrel::bench
