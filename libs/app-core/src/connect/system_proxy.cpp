#include "kavrel/core/connect/system_proxy.hpp"

#include <fmt/format.h>

#include "kavrel/core/app_core.hpp"
#include "kavrel/desktop_proxy/marker.hpp"
#include "kavrel/desktop_proxy/proxy_values.hpp"
#include "kavrel/platform/write_file.hpp"

namespace kavrel::core {

namespace dp = desktop_proxy;

namespace {

// This kavrel's name in the markers it writes, none before its first move.
std::optional<std::string> self(const AppCore& core) KAVREL_REQUIRES(core.system_proxy_lock) {
    if (!core.system_proxy_writer) return std::nullopt;
    return core.system_proxy_writer->id();
}

// This kavrel's lock goes once no marker names it: a lock left by a kavrel killed then says that its setting
// was in place, for the next start to find should the marker be lost.
void let_writer_go(AppCore& core) KAVREL_REQUIRES(core.system_proxy_lock) {
    if (!core.system_proxy_writer) return;
    if (auto m = dp::read_marker(core.paths.system_proxy_file);
        m && m->writer == core.system_proxy_writer->id())
        return;
    core.system_proxy_writer.reset();
}

}  // namespace

std::expected<void, std::string> install_system_proxy(AppCore& core, const SystemProxyConfig& ours) {
    auto held = core.system_proxy_lock.lock();
    auto& ops = *core.platform.system_proxy;
    const auto& path = core.paths.system_proxy_file;
    auto locked = dp::ProxyFileLock::take(path);

    // A setting still holding anything of ours that was never removed (a crash, power loss, a write cut
    // short) is not the user's: the port keeps the user's setting recorded back then in its place.
    auto old = dp::read_marker(path);
    auto previous = ops.users_setting(old ? &*old : nullptr);
    if (!previous) return std::unexpected(fmt::format(fmt::runtime(dp::kReadProxyFailed), previous.error()));

    // The watch first: from the instant the marker is written, a kill at any point of the move is put right
    // at once. Over an earlier marker (a reconnect) the guardian already watching stays and follows it.
    ops.watch(path);
    if (!core.system_proxy_writer) core.system_proxy_writer = dp::ProxyWriter::hold(path);
    dp::Marker marker{ours, *previous, std::nullopt, core.system_proxy_writer->id()};
    // Over another kavrel's record while it lives, that record is kept in ours: should this move be cut
    // before the setting changes, it is that kavrel's again.
    if (old && old->writer && *old->writer != marker.writer && dp::writer_alive(path, *old->writer)) {
        auto theirs = *old;
        theirs.taken_over.reset();
        marker.taken_over = json::dump(dp::to_doc(theirs));
    }
    // One file, written whole before the setting changes, records the move.
    auto moved = ops.move(path, marker);
    if (moved) return {};
    const auto& failed = moved.error();
    auto said = failed.step == dp::MoveFailure::Step::Record
                    ? failed.cause
                    : fmt::format(fmt::runtime(dp::kSetProxyFailed), failed.cause);
    if (failed.recorded) {
        // The setting may be half written: put the user's setting back, by the record as the port wrote it.
        // Until that works the record is the only one of the user's setting, so it stays for the next start,
        // and the watch with it.
        auto written = dp::read_marker(path);
        if (ops.restore(written ? *written : marker)) {
            dp::remove_marker(path);
            ops.unwatch();
        }
    } else if (!old) {
        ops.unwatch();
    } else if (dp::settle_marker(ops, path, marker.writer)) {
        // A move that failed before it changed anything ends with the user's setting all the same: the one
        // of ours before it goes, unless it is a live kavrel's.
        if (!std::filesystem::exists(path)) ops.unwatch();
    }
    return std::unexpected(std::move(said));
}

std::expected<void, std::string> restore_system_proxy(AppCore& core,
                                                      const std::optional<std::string>& our_server) {
    auto held = core.system_proxy_lock.lock();
    auto& ops = *core.platform.system_proxy;
    auto locked = dp::ProxyFileLock::take(core.paths.system_proxy_file);
    auto restored = dp::restore_marked(ops, core.paths.system_proxy_file, our_server, self(core));
    // A failure keeps the watch: the marker it settles is still there.
    if (restored) {
        ops.unwatch();
        let_writer_go(core);
    }
    return restored;
}

std::expected<void, std::string> release_system_proxy(AppCore& core) {
    auto held = core.system_proxy_lock.lock();
    auto& ops = *core.platform.system_proxy;
    auto locked = dp::ProxyFileLock::take(core.paths.system_proxy_file);
    // A failure keeps the watch, as restore_system_proxy does.
    auto settled = dp::settle_marker(ops, core.paths.system_proxy_file, self(core));
    if (settled) {
        ops.unwatch();
        let_writer_go(core);
    }
    return settled;
}

bool system_proxy_in_use(AppCore& core, const SystemProxyConfig& ours) {
    auto held = core.system_proxy_lock.lock();
    auto current = core.platform.system_proxy->get();
    if (!current || !current->enabled) return false;
    const auto mine = dp::parse_endpoint(ours.server.value_or(""));
    if (!mine) return false;
    const auto servers = dp::parse_proxy_server(current->server);
    return servers.http == *mine || servers.https == *mine || servers.socks == *mine;
}

void settle_system_proxy(AppCore& core) {
    auto held = core.system_proxy_lock.lock();
    auto locked = dp::ProxyFileLock::take(core.paths.system_proxy_file);
    // What a kill in the middle of a write left.
    platform::remove_temporaries(core.paths.system_proxy_file);
    // Without a port (a core with no desktop to drive) there is nothing to put back.
    if (!core.platform.system_proxy) return;
    core.platform.system_proxy->remove_leftovers(core.paths.system_proxy_file);
    // Never beside a kavrel inside its move.
    if (!locked.held()) return;
    (void)dp::settle_marker(*core.platform.system_proxy, core.paths.system_proxy_file, self(core));
}

}  // namespace kavrel::core
