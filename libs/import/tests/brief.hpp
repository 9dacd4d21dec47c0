#pragma once

#include <nlohmann/json.hpp>

#include <algorithm>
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

// The refusal's text with a value it masks written as the part of the line it is (the first and longest,
// in the line's own letters; "…" after it where the reader cut it), so that a table still says which value
// the reader refused, though the refusal keeps none of it.
inline std::string refusal_text(const ImportLineError& e, std::string_view line) {
    constexpr std::string_view kCut = "\u2026";
    if (e.vouched() || e.value_at() > e.payload().size()) return e.text();
    const bool cut = e.payload().ends_with(kCut);
    // A value is cut to fewer than 64 characters: four bytes each at most.
    constexpr std::size_t kMost = 256;
    for (std::size_t b = 0; b < line.size(); ++b)
        for (std::size_t n = std::min(kMost, line.size() - b); n > 0; --n) {
            auto value = std::string(line.substr(b, n)) + std::string(cut ? kCut : "");
            if (e.masks(value)) return e.text_with_value(value);
        }
    return e.text();
}

template <class T>
std::string brief_result(const std::expected<T, ImportLineError>& r, std::string_view line) {
    if (!r) return "ERR " + refusal_text(r.error(), line);
    return brief(*r);
}

inline std::string line_result(std::string_view line, PlainKind kind = PlainKind::Http) {
    return brief_result(parse_line(line, kind), line);
}

}  // namespace kavrel::import::test
