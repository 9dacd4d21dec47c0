// A refused line costs time and memory in proportion to its length: a pasted line of any repeated piece, up
// to the longest line the import reads, is read and masked within bounds that a reading whose cost grows with
// the square of the length exceeds many times over. Measured as this thread's processor time and the bytes it
// allocates, so that a busy machine does not change the outcome.
#include <gtest/gtest.h>
#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <ctime>
#include <new>
#include <random>
#include <string>

#include "kavrel/import/import.hpp"
#include "kavrel/import/link.hpp"

namespace {

// The bytes this thread holds from operator new while a Tally lives, and the most it held.
struct Counts {
    bool on = false;
    long long live = 0;
    long long peak = 0;
};
thread_local Counts counts;

void* allocate(std::size_t size) {
    void* p = std::malloc(size == 0 ? 1 : size);
    if (p == nullptr) throw std::bad_alloc();
    if (counts.on) {
        counts.live += static_cast<long long>(malloc_usable_size(p));
        counts.peak = std::max(counts.peak, counts.live);
    }
    return p;
}

void release(void* p) {
    if (p == nullptr) return;
    if (counts.on) counts.live -= static_cast<long long>(malloc_usable_size(p));
    std::free(p);
}

}  // namespace

void* operator new(std::size_t size) {
    return allocate(size);
}
void* operator new[](std::size_t size) {
    return allocate(size);
}
void operator delete(void* p) noexcept {
    release(p);
}
void operator delete[](void* p) noexcept {
    release(p);
}
void operator delete(void* p, std::size_t) noexcept {
    release(p);
}
void operator delete[](void* p, std::size_t) noexcept {
    release(p);
}

namespace kavrel::import {
namespace {

double thread_seconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

struct Cost {
    double seconds = 0;
    long long peak_bytes = 0;
    std::size_t failures = 0;
};

Cost import_cost(const std::string& text) {
    counts = Counts{true, 0, 0};
    double start = thread_seconds();
    std::size_t failures = 0;
    {
        auto outcome = import_text(text, PlainKind::Http);
        failures = outcome.failures.size();
    }
    Cost cost{thread_seconds() - start, counts.peak, failures};
    counts.on = false;
    return cost;
}

std::string repeated(std::string_view piece, std::size_t length) {
    std::string out;
    while (out.size() < length) out.append(piece);
    out.resize(length);
    return out;
}

std::string random_signs(std::size_t length, std::string_view from, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_int_distribution<std::size_t> pick(0, from.size() - 1);
    std::string out;
    for (std::size_t i = 0; i < length; ++i) out.push_back(from[pick(rng)]);
    return out;
}

TEST(Cost, ALineCostsInProportionToItsLength) {
    const std::string_view pieces[] = {
        "u:p@h:1 ",
        "a:b@",
        "a=",
        "a:",
        "a: ",
        "password: ",
        "pass = x ",
        "\"a\":\"b\",",
        "h.example:99999 ",
        "socks5://u:p@h:1/",
        "u:p@",
        "@",
        ":",
        "=",
        "#",
        "a ",
        "[",
        "'\"",
        "- ",
        "[ ",
        "[a]:1 ",
        "abcdefgh",
        "0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0",
        "yAnz5TF+lXXJte14tji3zlMNq+hd2rYUIgJBgB3fBmk",
        "u:p@1.2.3.4:1,",
    };
    std::string signs;
    for (char c = 0x21; c < 0x7f; ++c)
        if ((c < 'a' || c > 'z') && (c < 'A' || c > 'Z') && (c < '0' || c > '9')) signs.push_back(c);
    std::string printable;
    for (char c = 0x20; c < 0x7f; ++c) printable.push_back(c);
    for (std::size_t length : {std::size_t{1024}, std::size_t{4096}, kMaxLineBytes}) {
        std::vector<std::pair<std::string, std::string>> lines;  // name, line
        for (auto piece : pieces) {
            auto line = repeated(piece, length);
            // A line that ends in its piece's separator is trimmed to another length: the last piece is kept
            // whole where it can be.
            lines.emplace_back("\"" + std::string(piece) + "\"", line);
            lines.emplace_back("socks5:// + \"" + std::string(piece) + "\"", "socks5://" + line.substr(9));
        }
        for (unsigned seed = 1; seed <= 3; ++seed) {
            lines.emplace_back("signs " + std::to_string(seed), random_signs(length, signs, seed));
            lines.emplace_back("printable " + std::to_string(seed), random_signs(length, printable, seed));
        }
        // A processor time a linear reading stays far below (it takes about a millisecond at 16 KiB) and one
        // that grows with the square of the length far above (seconds), and a memory bound likewise.
        const double seconds = 0.2 * static_cast<double>(length) / static_cast<double>(kMaxLineBytes) + 0.01;
        const long long bytes = 64 * static_cast<long long>(length) + (1 << 20);
        for (const auto& [name, line] : lines) {
            SCOPED_TRACE(name + " of " + std::to_string(length) + " bytes");
            auto cost = import_cost(line + "\n");
            EXPECT_LE(cost.failures, 1u);
            EXPECT_LT(cost.seconds, seconds);
            EXPECT_LT(cost.peak_bytes, bytes);
        }
    }
}

}  // namespace
}  // namespace kavrel::import
