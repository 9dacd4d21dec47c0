#pragma once

#include <nlohmann/json.hpp>

#include <string>
#include <string_view>

#include "kavrel/import/link.hpp"
#include "kavrel/model/proxy_json.hpp"

namespace kavrel::import::test {

// Keys in the form the engine takes: a REALITY public key (43 letters of URL-safe Base64) and Shadowsocks
// 2022 keys of 16 and 32 bytes.
inline constexpr const char* kRealityKey = "jNXHt1yRo0vDuchQlIP6Z0ZvjT3KtzVI-T4E7RoLJS0";
inline constexpr const char* kSsKey16 = "bEgQd2KyVofhl0bponTcXg==";
inline constexpr const char* kSsKey32 = "2FBg8TyfL4qz7FnoJP8mJBe/dEX6EAHFwrPYIdlyaOU=";

// A proxy's JSON with the defaults left out (null members, "insecure": false, empty lists), so that case
// tables stay readable while every set field is still compared exactly.
inline void prune(nlohmann::ordered_json& j) {
    if (!j.is_object()) return;
    for (auto it = j.begin(); it != j.end();) {
        auto& v = it.value();
        bool drop = v.is_null() || (it.key() == "insecure" && v == false) || (v.is_array() && v.empty());
        if (drop) {
            it = j.erase(it);
        } else {
            prune(v);
            ++it;
        }
    }
}

inline std::string brief(const model::Proxy& p) {
    auto j = nlohmann::ordered_json::parse(model::to_json(p));
    prune(j);
    return j.dump();
}

template <class T>
std::string brief_result(const std::expected<T, ImportLineError>& r) {
    if (!r) return "ERR " + r.error().text();
    return brief(*r);
}

inline std::string line_result(std::string_view line, PlainKind kind = PlainKind::Http) {
    return brief_result(parse_line(line, kind));
}

}  // namespace kavrel::import::test
