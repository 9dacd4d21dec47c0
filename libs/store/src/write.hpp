#pragma once

// What the store's writing operations share: the clock, error wrapping, and a protocol's sealed JSON.
#include <sodium.h>

#include <chrono>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "kavrel/model/keys.hpp"
#include "kavrel/model/proxy_json.hpp"
#include "kavrel/store/rows.hpp"
#include "kavrel/store/sealer.hpp"

namespace kavrel::store::detail {

// Unix seconds; a clock before 1970 reads as 0.
inline std::int64_t now_seconds() {
    auto s =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch());
    return s.count() < 0 ? 0 : s.count();
}

inline StoreError db_error(SqliteError e) {
    return store_error::Database{std::move(e)};
}

inline std::span<const std::uint8_t> bytes_of(std::string_view s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

struct SealedProtocol {
    Bytes sealed;
    std::string dedupe_hash;
};

// The protocol as compact JSON, sealed, and the proxy's dedupe hash from the same JSON.
// Every writer of a proxy passes here: a value longer than a line is refused whoever wrote it.
inline std::expected<SealedProtocol, StoreError> seal_protocol(const SecretSealer& sealer,
                                                               const model::Proxy& proxy) {
    if (auto name = model::long_value(proxy.protocol))
        return std::unexpected(store_error::Other{model::long_secret_text(*name)});
    std::string json = model::to_json(proxy.protocol);
    auto sealed = seal(sealer, bytes_of(json));
    std::string hash = sealed ? proxy_dedupe_hash(proxy, json) : std::string();
    sodium_memzero(json.data(), json.size());
    if (!sealed) return std::unexpected(std::move(sealed.error()));
    return SealedProtocol{std::move(*sealed), std::move(hash)};
}

}  // namespace kavrel::store::detail

// Returns the database error of a failed SQLite call from the enclosing operation (whose transaction guard
// then rolls back).
#define KAVREL_TRY_DB(expr)                                                                         \
    do {                                                                                            \
        if (auto r_ = (expr); !r_) return std::unexpected(detail::db_error(std::move(r_.error()))); \
    } while (0)
