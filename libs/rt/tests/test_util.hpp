#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>

#include "kavrel/rt/runtime.hpp"

namespace kavrel::rt::test {

using namespace std::chrono_literals;

// Waits until cond holds, for at most limit; true when it did.
inline bool eventually(const std::function<bool()>& cond, std::chrono::milliseconds limit = 5000ms) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        if (cond()) return true;
        std::this_thread::sleep_for(1ms);
    }
    return cond();
}

}  // namespace kavrel::rt::test
