#pragma once

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "harness.hpp"
#include "kavrel/json/parse.hpp"
#include "kavrel/json/writer.hpp"

// Shared pieces of the proxy list's command tests: a clipboard in memory and short ways to fill the store.
namespace kavrel::commands::test {

class FakeClipboard : public core::ClipboardOps {
  public:
    std::vector<std::string> texts;
    std::optional<std::string> fail;
    std::expected<void, std::string> write_text(const std::string& text) override {
        if (fail) return std::unexpected(*fail);
        texts.push_back(text);
        return {};
    }
};

inline core::CorePlatform platform_with_clipboard(std::shared_ptr<FakeClipboard> clipboard) {
    core::CorePlatform p;
    p.clipboard = std::move(clipboard);
    return p;
}

// The answer's JSON text; a failure fails the test.
inline std::string ok(const Answer& a) {
    EXPECT_TRUE(a.has_value()) << (a ? "" : a.error());
    return a ? *a : std::string();
}

inline std::string err(const Answer& a) {
    EXPECT_FALSE(a.has_value()) << (a ? *a : "");
    return a ? std::string() : a.error();
}

inline json::Value parsed(const Answer& a) {
    auto v = json::parse(ok(a));
    EXPECT_TRUE(v.has_value());
    return v ? *v : json::Value{};
}

inline std::string jstr(std::string_view s) {
    std::string out;
    json::append_string(out, s);
    return out;
}

// Adds one proxy from a link and gives its id.
inline std::int64_t add_link(Harness& h, std::string_view link, std::string_view extra = "") {
    auto row = parsed(h.call("add_proxy_link", fmt::format(R"({{"link":{}{}}})", jstr(link), extra)));
    const json::Value* id = row.find("id");
    return id ? static_cast<std::int64_t>(id->uinteger) : -1;
}

// Stores a check result straight in the row, as the checker does.
inline void set_check(Harness& h, std::int64_t id, bool alive, std::string_view exit_ip = "1.2.3.4",
                      std::string_view country = "VN") {
    auto guard = h.core().store.lock();
    auto r = guard->connection().exec(
        fmt::format("UPDATE proxies SET alive = {}, latency_ms = 120, exit_ip = '{}', country_code = '{}', "
                    "checked_at = 1700000000 WHERE id = {}",
                    alive ? 1 : 0, exit_ip, country, id));
    ASSERT_TRUE(r.has_value());
}

}  // namespace kavrel::commands::test
