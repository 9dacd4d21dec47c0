// What a stand-in engine prints, in every spelling of a proxy's secrets, reaches a connect error without a
// run of any secret: the engine is the runner's scripted stand-in, started as the app starts sing-box.
#include <gtest/gtest.h>

#include "connect_fakes.hpp"
#include "kavrel/core/connect/connect.hpp"
#include "kavrel/core/connect/local_engine.hpp"
#include "kavrel/rt/runtime.hpp"
#include "kavrel/testkit/shown_runs.hpp"
#include "kavrel/testkit/stand_in_engine.hpp"

namespace kavrel::core::test {
namespace {

namespace pr = model::protocol;

TEST(EngineOutput, AConnectErrorHoldsNoRunOfASecret) {
    const std::string uuid = "0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0";
    const std::string wg_key = "yAnz5TF+lXXJte14tji3zlMNq+hd2rYUIgJBgB3fBmk=";
    const std::vector<std::pair<model::Protocol, std::string>> cases = {
        {pr::Vless{uuid, std::nullopt, {}, {}}, uuid},
        {pr::Trojan{"S3cretPassw0rd-xyz", {}, {}}, "S3cretPassw0rd-xyz"},
        {pr::Shadowsocks{"2022-blake3-aes-128-gcm", "MQvkJTDmWMVA+363rNWYUw==", {}, {}},
         "MQvkJTDmWMVA+363rNWYUw=="},
        {pr::WireGuard{
             wg_key, "xTIBA5rboUvnH4htodjb6e697QjLERt1NAB4mZqp8Dg=", std::nullopt, {"10.0.0.2/32"}, {}, {}},
         wg_key},
    };
    testkit::TempDir dir;
    for (const auto& [protocol, secret] : cases) {
        // The forms of one line each, many to a line: the error shows the engine's last lines.
        std::vector<testkit::Printed> forms;
        // Forms with a line break are left out, since the packing below counts lines and such a
        // form would add some of its own.
        for (auto& form : testkit::printed_forms(secret))
            if (form.text.find('\n') == std::string::npos) forms.push_back(std::move(form));
        // Each pass takes at least one form as long as the tail limit is above zero, so first
        // moves on and the loop ends.
        for (std::size_t first = 0; first < forms.size();) {
            std::string printed, line;
            std::size_t end = first, lines = 0;
            for (; end < forms.size() && lines < runner::kEarlyExitTailLines; ++end) {
                line += "auth " + forms[end].text + " refused; ";
                // The length is tested after the append, so a form stays whole on its line and the
                // line may pass 1500 by that last entry.
                if (line.size() > 1500) {
                    printed += line + "\n";
                    line.clear();
                    ++lines;
                }
            }
            printed += line + "\n";
            SCOPED_TRACE(printed);
            CoreWithFakes f(std::make_shared<LocalEngineOps>(
                testkit::stand_in_engine(KAVREL_FAKE_ENGINE, dir.path(), printed)));
            f.set_mode(ConnMode::SystemProxy);
            auto id = f.add(model::Proxy{"p", "10.9.9.9", 443, protocol});
            rt::Runtime rt;
            auto r = rt.block_on(core::connect(f.core, id));
            ASSERT_FALSE(r);
            EXPECT_TRUE(r.error().starts_with(
                "Không chạy được lõi sing-box: sing-box dừng ngay khi khởi động (mã 1): auth "))
                << r.error();
            for (std::size_t i = first; i < end; ++i) {
                EXPECT_EQ(testkit::shown_run(r.error(), forms[i]), std::nullopt)
                    << forms[i].name << ": " << r.error();
                EXPECT_EQ(testkit::shown_run(f.record().error.value_or(""), forms[i]), std::nullopt)
                    << forms[i].name;
            }
            first = end;
        }
    }
}

}  // namespace
}  // namespace kavrel::core::test
