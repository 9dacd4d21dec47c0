#pragma once

#include <string>

#include "kavrel/core/ports.hpp"

namespace kavrel::core::test {

using namespace desktop_proxy;

// The user's proxy setting in memory. set() can be made to fail, optionally after writing the server the
// way the Windows values are written one after another.
class FakeSystemProxy : public SystemProxyOps {
  public:
    SystemProxyConfig current;
    int gets = 0;
    int sets = 0;
    bool fail_get = false;
    int fail_sets = 0;       // the next n calls of set() fail
    int partial_writes = 1;  // this many failing set() calls still write the server first

    std::expected<SystemProxyConfig, std::string> get() override {
        ++gets;
        if (fail_get) return std::unexpected(std::string("Không đọc được registry (mã lỗi 5)"));
        return current;
    }
    std::expected<void, std::string> set(const SystemProxyConfig& c) override {
        ++sets;
        if (fail_sets > 0) {
            --fail_sets;
            if (partial_writes > 0) {
                --partial_writes;
                current.server = c.server;
            }
            return std::unexpected(std::string("Không ghi được registry (mã lỗi 5)"));
        }
        current = c;
        return {};
    }
};

inline CorePlatform platform_with(std::shared_ptr<SystemProxyOps> proxy) {
    CorePlatform p;
    p.system_proxy = std::move(proxy);
    return p;
}

}  // namespace kavrel::core::test
