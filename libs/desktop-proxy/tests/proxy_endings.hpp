#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "connect_fakes.hpp"
#include "kavrel/core/app_core.hpp"
#include "kavrel/core/connect/local_engine.hpp"
#include "kavrel/core/connect/system_proxy.hpp"
#include "kavrel/desktop_proxy/guard.hpp"
#include "kavrel/platform/owned_fd.hpp"

namespace kavrel::core::test {

using namespace desktop_proxy;

// (Re)opens core over dir/data with the system-proxy port given. With an engine it can connect: system-proxy
// mode, the local engine, no service.
inline void open_proxy_core(std::shared_ptr<AppCore>& core, const std::filesystem::path& dir,
                            std::shared_ptr<SystemProxyOps> port,
                            const std::optional<std::filesystem::path>& engine = std::nullopt) {
    core.reset();
    CorePlatform platform;
    platform.system_proxy = std::move(port);
    if (engine) {
        platform.service = std::make_shared<FakeService>();
        platform.engine = std::make_shared<LocalEngineOps>(*engine);
    }
    CoreConfig config;
    config.seal_key_file = dir / "seal.key";
    auto c = AppCore::open(dir / "data", std::move(platform), config);
    ASSERT_TRUE(c) << c.error();
    core = *c;
    if (engine) core->settings.lock()->mode = ConnMode::SystemProxy;
}

// kavrel-proxy-guard's run once kavrel is gone (its pipe ended), here in this process: the marker, if there
// is one, settled.
inline void guardian_restores(const GuardJob& job) {
    int ends[2];
    ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
    ::close(ends[1]);
    platform::OwnedFd pipe(ends[0]);
    platform::OwnedFd marker(::open(job.marker.c_str(), O_RDONLY | O_CLOEXEC));
    if (!marker.valid()) return;
    std::string error;
    EXPECT_EQ(run_guard(job, pipe.get(), marker.get(), error), 0) << error;
}

// A system-proxy connection over one user's own desktop setting, ended each way it can end: a disconnect; a
// crash, then the next start; a crash, then connecting again before any start (the leftover of ours is not
// taken for the user's setting). What the desktop does is the caller's.
struct ProxyEndings {
    std::shared_ptr<AppCore>& core;
    std::function<void()> reopen;                         // the program starts again
    std::function<void(const std::string&)> expect_ours;  // the desktop points at this server
    std::filesystem::path marker_file;

    // Runs every ending: `prepare` puts the user's setting in place, `installed` looks at the desktop once
    // ours is in, `ended` compares it with the user's setting at the end.
    void run(const std::string& name, const SystemProxyConfig& recorded, const std::function<void()>& prepare,
             const std::function<void()>& installed, const std::function<void()>& ended) const {
        const SystemProxyConfig ours{true, "127.0.0.1:20000", "<local>;localhost;127.*"};
        const SystemProxyConfig again{true, "127.0.0.1:30000", ours.bypass};
        const std::pair<std::string, std::function<void()>> endings[] = {
            {"disconnect", [&] { ASSERT_TRUE(restore_system_proxy(*core, ours.server)); }},
            {"crash, then the next start", [&] { reopen(); }},
            {"crash, then connecting again",
             [&] {
                 ASSERT_TRUE(install_system_proxy(*core, again));
                 expect_ours(*again.server);
                 EXPECT_EQ(read_marker(marker_file)->previous, recorded) << "the leftover is not the user's";
                 ASSERT_TRUE(restore_system_proxy(*core, again.server));
             }},
        };
        for (const auto& [ending, end] : endings) {
            SCOPED_TRACE(name + " / " + ending);
            prepare();
            auto done = install_system_proxy(*core, ours);
            ASSERT_TRUE(done) << done.error();
            expect_ours(*ours.server);
            auto marker = read_marker(marker_file);
            ASSERT_TRUE(marker);
            EXPECT_EQ(marker->previous, recorded);
            installed();
            end();
            ended();
            EXPECT_FALSE(std::filesystem::exists(marker_file));
        }
    }
};

}  // namespace kavrel::core::test
