// Subcommands over the engine runner.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>

#include "commands.hpp"
#include "kavrel/rt/runtime.hpp"
#include "kavrel/runner/sing_box.hpp"

namespace kavrel::dev {

namespace {

namespace fs = std::filesystem;

// .deps/bin/sing-box in start or one of its parents.
std::optional<fs::path> engine_above(fs::path start) {
    std::error_code ec;
    // For a root path parent_path returns the same path, so the equality check below ends the
    // climb. An empty path, which absolute gives on an error, skips the loop. From /a/b the tries
    // are /a/b, /a and then /.
    for (fs::path dir = fs::absolute(start, ec); !dir.empty(); dir = dir.parent_path()) {
        fs::path candidate = dir / ".deps" / "bin" / "sing-box";
        if (::access(candidate.c_str(), X_OK) == 0) return candidate;
        if (dir == dir.parent_path()) break;
    }
    return std::nullopt;
}

// $KAVREL_SING_BOX, else the source tree's .deps/bin/sing-box found above the working folder or this program.
std::optional<fs::path> find_engine() {
    // A non-empty variable wins outright and is returned without a look at the file; an empty one
    // counts as unset.
    if (const char* env = std::getenv("KAVREL_SING_BOX"); env && *env) return fs::path(env);
    if (auto p = engine_above(fs::current_path())) return p;
    std::error_code ec;
    // This link names the running program, so the second search does not depend on the working
    // folder.
    fs::path self = fs::read_symlink("/proc/self/exe", ec);
    if (!ec) return engine_above(self.parent_path());
    return std::nullopt;
}

}  // namespace

// Returns 2 for wrong usage or no engine, 1 with the error text when the check fails, and 0 after
// printing ok.
int check_config(const Args& args) {
    if (args.size() != 1) {
        std::fputs("usage: kavrel-dev check-config PATH\n", stderr);
        return 2;
    }
    auto engine = find_engine();
    if (!engine) {
        std::fputs("sing-box not found: set KAVREL_SING_BOX or run scripts/setup\n", stderr);
        return 2;
    }
    rt::Runtime rt({.workers = 1, .blocking_threads = 1});
    auto result = rt.block_on(runner::check_config(*engine, args[0]));
    if (!result) {
        std::fprintf(stderr, "%s\n", result.error().text().c_str());
        return 1;
    }
    std::puts("ok");
    return 0;
}

}  // namespace kavrel::dev
