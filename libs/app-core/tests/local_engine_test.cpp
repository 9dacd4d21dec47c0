// The local engine start: the real sing-box, a missing program and an engine that ends at once.
#include "kavrel/core/connect/local_engine.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "kavrel/json/writer.hpp"
#include "kavrel/rt/runtime.hpp"
#include "kavrel/runner/local_port.hpp"
#include "kavrel/testkit/local_engine.hpp"
#include "kavrel/testkit/testkit.hpp"

namespace kavrel::core {
namespace {

TEST(LocalEngine, MissingProgramNamesTheFile) {
    testkit::TempDir dir;
    rt::Runtime rt;
    auto r = rt.block_on(start_local_core(dir / "nowhere" / "sing-box", dir / "c.json", dir.path()));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "Không tìm thấy lõi sing-box (sing-box), hãy cài lại app");
}

TEST(LocalEngine, StartsTheRealEngineAndReportsAnEarlyExit) {
    auto engine = testkit::sing_box_path();
    if (!engine) GTEST_SKIP() << "no sing-box";
    testkit::TempDir dir;
    rt::Runtime rt;
    LocalEngineOps ops(*engine);

    auto port = runner::free_local_port();
    ASSERT_TRUE(port);
    std::ofstream(dir / "good.json") << json::dump(testkit::local_engine_doc(*port));
    auto started = rt.block_on(ops.start(dir / "good.json", dir.path()));
    ASSERT_TRUE(started) << started.error();
    EXPECT_TRUE(testkit::loopback_accepts(*port));
    rt.block_on(started->stop());

    std::ofstream(dir / "bad.json") << R"({"inbounds":[{"type":"no-such-inbound"}]})";
    auto early = rt.block_on(ops.start(dir / "bad.json", dir.path()));
    ASSERT_FALSE(early);
    EXPECT_TRUE(early.error().starts_with("sing-box dừng ngay khi khởi động (mã 1): ")) << early.error();
}

}  // namespace
}  // namespace kavrel::core
