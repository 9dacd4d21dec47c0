// The local engine start: the real sing-box, a missing program and an engine that ends at once.
#include "kavrel/core/connect/local_engine.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "kavrel/json/writer.hpp"
#include "kavrel/redact/redact.hpp"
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
    auto started = rt.block_on(ops.start(dir / "good.json", dir.path(), {}));
    ASSERT_TRUE(started) << started.error();
    EXPECT_TRUE(testkit::loopback_accepts(*port));
    rt.block_on(started->stop());

    std::ofstream(dir / "bad.json") << R"({"inbounds":[{"type":"no-such-inbound"}]})";
    auto early = rt.block_on(ops.start(dir / "bad.json", dir.path(), {}));
    ASSERT_FALSE(early);
    EXPECT_TRUE(early.error().starts_with("sing-box dừng ngay khi khởi động (mã 1): ")) << early.error();
}

// The real engine quotes a bad TUIC uuid whole in the line it ends with; a long one runs past the 2000
// characters a line keeps. Masked before the cut, no part of it reaches the start error.
TEST(LocalEngine, ASecretTheEngineQuotesIsMaskedBeforeItsLineIsCut) {
    auto engine = testkit::sing_box_path();
    if (!engine) GTEST_SKIP() << "no sing-box";
    testkit::TempDir dir;
    rt::Runtime rt;
    LocalEngineOps ops(*engine);
    std::string uuid;
    while (uuid.size() < 2100) uuid += "a1b2c3d4";
    std::ofstream(dir / "tuic.json")
        << R"({"outbounds":[{"type":"tuic","tag":"p","server":"1.2.3.4","server_port":443,"uuid":")" << uuid
        << R"(","password":"pw-tuic","tls":{"enabled":true}}]})";
    model::Proxy proxy{"t", "1.2.3.4", 443, model::protocol::Tuic{uuid, "pw-tuic", {}, {}, {}}};
    auto early = rt.block_on(ops.start(dir / "tuic.json", dir.path(), redact::secrets(proxy)));
    ASSERT_FALSE(early);
    EXPECT_TRUE(early.error().starts_with("sing-box dừng ngay khi khởi động (mã 1): ")) << early.error();
    EXPECT_NE(early.error().find("***"), std::string::npos) << early.error();
    EXPECT_EQ(early.error().find("a1b2"), std::string::npos) << early.error();
}

}  // namespace
}  // namespace kavrel::core
