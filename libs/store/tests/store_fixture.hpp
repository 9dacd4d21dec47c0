/*
 * Builds the inputs and the environment for tests of the proxy store. Free helpers make byte views
 * and proxy records with fixed credentials. The fixture ties a temporary folder, a key path and a
 * database path together, so that stores opened in one test share the same file and key path. A
 * second, plain connection lets a test check what reached the database without going through the
 * store.
 */
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>

#include "kavrel/platform/secret_sealer.hpp"
#include "kavrel/store/proxy_store.hpp"
#include "kavrel/testkit/testkit.hpp"

namespace kavrel::store::test {

// The span points into the caller's characters without copying, so they must outlive it.
inline std::span<const std::uint8_t> bytes_of(std::string_view s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

inline model::Proxy socks(std::string name, std::string server, std::uint16_t port,
                          std::string password = "pw") {
    return model::Proxy{std::move(name), std::move(server), port,
                        model::protocol::Socks5{std::string("user"), std::move(password)}};
}

// The tls value is what sets this record apart from a plain HTTP proxy; its server_name stays
// example.com whatever server is passed.
inline model::Proxy https(std::string name, std::string server, std::uint16_t port) {
    model::Tls tls;
    tls.server_name = "example.com";
    return model::Proxy{std::move(name), std::move(server), port,
                        model::protocol::Http{std::string("u"), std::string("p"), tls}};
}

// Fails its n-th seal (counting from 1) and passes everything else to the real sealer.
class FailingSealer : public SecretSealer {
  public:
    FailingSealer(std::filesystem::path key, int fail_at) : real_(std::move(key)), fail_at_(fail_at) {}
    std::expected<Bytes, platform::SealError> seal(std::span<const std::uint8_t> plain) const override {
        // Counts before comparing: with fail_at 2 the first seal passes, the second fails and the
        // third passes again. With 0 the first call already counts 1, so none fails. Calls to
        // open() don't count.
        if (++count_ == fail_at_) return std::unexpected(platform::SealError{"hỏng có chủ ý"});
        return real_.seal(plain);
    }
    std::expected<Bytes, platform::SealError> open(std::span<const std::uint8_t> sealed) const override {
        return real_.open(sealed);
    }

  private:
    platform::SodiumSealer real_;
    int fail_at_;
    // Mutable because seal() is const yet must count its calls.
    mutable std::atomic<int> count_{0};
};

// A temporary folder with a key file and a database path.
class StoreTest : public ::testing::Test {
  protected:
    // Declared first because key and db_path are built from it.
    testkit::TempDir dir{"kavrel-store"};
    std::filesystem::path key = dir / "config" / "seal.key";
    std::filesystem::path db_path = dir / "data" / "proxies.db";

    void SetUp() override { std::filesystem::create_directories(db_path.parent_path()); }

    std::unique_ptr<SecretSealer> sealer() const { return std::make_unique<platform::SodiumSealer>(key); }

    ProxyStore open_store() {
        auto s = ProxyStore::open(db_path, sealer());
        if (!s) ADD_FAILURE() << to_text(s.error());
        return std::move(*s);
    }

    // A second plain connection, as a tool or another process would use it.
    sqlite::Database raw() {
        auto db = sqlite::Database::open(db_path, 0x00000002 /* SQLITE_OPEN_READWRITE */);
        if (!db) ADD_FAILURE() << db.error().message;
        return std::move(*db);
    }

    // Reads the first column of the first row. A statement that fails or yields no row records a
    // test failure and gives -1.
    std::int64_t scalar(const std::string& sql) {
        auto db = raw();
        auto st = db.prepare(sql);
        if (!st || !st->step().value_or(false)) {
            ADD_FAILURE() << sql;
            return -1;
        }
        return st->column_int(0);
    }
};

}  // namespace kavrel::store::test
