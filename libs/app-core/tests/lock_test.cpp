// The app lock's record: the back-off on a test clock, what is written when, and the password hashes.
#include <argon2.h>
#include <gtest/gtest.h>

#include <fstream>
#include <regex>

#include "kavrel/core/app_core.hpp"
#include "kavrel/core/lock/app_lock.hpp"
#include "kavrel/platform/read_file.hpp"
#include "kavrel/testkit/testkit.hpp"

namespace kavrel::core {
namespace {

// Checks the app lock by passing plain numbers as the time, so waits of up to 900 seconds cost no
// real time. The fixture points a LockState at lock.json in its own temporary folder and puts the
// hash straight into the record in memory, so no file exists until an unlock attempt writes one.
// After an attempt the tests look at the outcome as text, the record under its lock, and the file.
// The last two tests go to the hash functions themselves and compare them with libargon2 in both
// directions.
struct Lock {
    testkit::TempDir dir{"kavrel-lock"};
    LockState state;
    explicit Lock(std::optional<std::string> hash) {
        state.path = dir / "lock.json";
        state.record.lock()->hash = std::move(hash);
    }
    std::string file() { return platform::read_file(state.path).value_or("<none>"); }
};

// What is neither Ok nor Wrong is read as Blocked; std::get throws if the variant ever holds
// another alternative.
std::string describe(const UnlockOutcome& o) {
    if (std::holds_alternative<unlock_outcome::Ok>(o)) return "ok";
    if (auto* w = std::get_if<unlock_outcome::Wrong>(&o))
        return "wrong left=" + std::to_string(w->attempts_left) + " wait=" + std::to_string(w->wait_seconds);
    return "blocked wait=" + std::to_string(std::get<unlock_outcome::Blocked>(o).wait_seconds);
}

TEST(AppLock, BackOffOnATestClock) {
    auto hash = hash_lock_password("đúng rồi");
    ASSERT_TRUE(hash.has_value());
    Lock lock(*hash);
    struct Step {
        std::uint64_t now;
        std::string password;
        std::string want;
        std::uint32_t failures;
        std::uint64_t blocked_until;
    };
    // The rows run in order on one record, so each depends on those above it. The fifth failure at
    // 1000 blocks until 1030: at 1010 the wait is 20, and at 1030 the password is tested again.
    // Each further failure doubles the wait, 30, 60, 120, 240, 480, and then it stays at 900. The
    // right password clears both counters, so the empty password after it starts again at left=4.
    const Step steps[] = {
        {1000, "sai", "wrong left=4 wait=0", 1, 0},
        {1000, "sai", "wrong left=3 wait=0", 2, 0},
        {1000, "sai", "wrong left=2 wait=0", 3, 0},
        {1000, "sai", "wrong left=1 wait=0", 4, 0},
        {1000, "sai", "wrong left=0 wait=30", 5, 1030},
        {1010, "đúng rồi", "blocked wait=20", 5, 1030},  // not tested, not counted
        {1029, "sai", "blocked wait=1", 5, 1030},
        {1030, "sai", "wrong left=0 wait=60", 6, 1090},
        {1090, "sai", "wrong left=0 wait=120", 7, 1210},
        {1210, "sai", "wrong left=0 wait=240", 8, 1450},
        {1450, "sai", "wrong left=0 wait=480", 9, 1930},
        {1930, "sai", "wrong left=0 wait=900", 10, 2830},
        {2830, "sai", "wrong left=0 wait=900", 11, 3730},
        {3730, "đúng rồi", "ok", 0, 0},
        {3730, "", "wrong left=4 wait=0", 1, 0},
    };
    for (const auto& s : steps) {
        // Taken before the attempt, since a blocked row must leave the text exactly as it was.
        std::string before = lock.file();
        EXPECT_EQ(describe(try_unlock(lock.state, s.password, s.now)), s.want) << s.now;
        EXPECT_EQ(lock.state.record.lock()->failures, s.failures) << s.now;
        EXPECT_EQ(lock.state.record.lock()->blocked_until, s.blocked_until) << s.now;
        if (s.want.starts_with("blocked")) {
            EXPECT_EQ(lock.file(), before) << "a refused attempt writes nothing";
        }
    }
    // The file holds what memory holds, keys in byte order.
    EXPECT_EQ(lock.file(), "{\n  \"blockedUntil\": 0,\n  \"failures\": 1,\n  \"hash\": \"" + *hash + "\"\n}");
    // Loading must give back an equal record, so the count and the block outlast the process.
    EXPECT_EQ(LockFile::load(lock.state.path), *lock.state.record.lock());
}

TEST(AppLock, RightPasswordWithNoCountersWritesNothingAndNoHashAcceptsAnything) {
    auto hash = hash_lock_password("1234");
    ASSERT_TRUE(hash.has_value());
    Lock lock(*hash);
    EXPECT_EQ(describe(try_unlock(lock.state, "1234", 5)), "ok");
    EXPECT_FALSE(std::filesystem::exists(lock.state.path));

    // Without a hash even the empty password opens. The count of 7 is there to show that this path
    // neither clears the counters nor writes them.
    Lock off(std::nullopt);
    off.state.record.lock()->failures = 7;
    EXPECT_EQ(describe(try_unlock(off.state, "", 5)), "ok");
    EXPECT_EQ(off.state.record.lock()->failures, 7u);
    EXPECT_FALSE(std::filesystem::exists(off.state.path));
}

TEST(AppLock, FailuresSaturate) {
    Lock lock("$argon2id$garbage");
    // The largest 32-bit value: one more would wrap to 0 and lift the back-off, so the count has
    // to stay put.
    lock.state.record.lock()->failures = 0xFFFFFFFF;
    EXPECT_EQ(describe(try_unlock(lock.state, "x", 0)), "wrong left=0 wait=900");
    EXPECT_EQ(lock.state.record.lock()->failures, 0xFFFFFFFFu);
}

TEST(AppLock, NewHashesAreArgon2idPhcStringsWithAFreshSalt) {
    auto a = hash_lock_password("mật khẩu"), b = hash_lock_password("mật khẩu");
    ASSERT_TRUE(a && b);
    // Unpadded Base64 needs 22 characters for the 16 bytes of salt and 43 for the 32 bytes of
    // hash.
    const std::regex form(R"(^\$argon2id\$v=19\$m=19456,t=2,p=1\$[A-Za-z0-9+/]{22}\$[A-Za-z0-9+/]{43}$)");
    EXPECT_TRUE(std::regex_match(*a, form)) << *a;
    // 10 for "$argon2id$", 5 for "v=19$", 16 for the parameters with their "$", then 22 + 1 + 43.
    EXPECT_EQ(a->size(), 97u);
    EXPECT_NE(*a, *b);
    EXPECT_TRUE(verify_lock_password(*a, "mật khẩu"));
    // The same words without their diacritics are another password.
    EXPECT_FALSE(verify_lock_password(*a, "mat khau"));
    // libargon2's own encoder agrees with our reader.
    EXPECT_EQ(argon2_verify(a->c_str(), "mật khẩu", std::string("mật khẩu").size(), Argon2_id), ARGON2_OK);
}

TEST(AppLock, StoredHashesOfOtherFormsAndCraftedParameters) {
    const unsigned char salt[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    char encoded[256];
    // Each call overwrites the one buffer, so the lambda returns a copy. The raw hash isn't
    // wanted, hence the null output.
    auto encode = [&](argon2_type type, std::uint32_t t, std::uint32_t m, std::uint32_t p) {
        EXPECT_EQ(argon2_hash(t, m, p, "pw", 2, salt, sizeof salt, nullptr, 32, encoded, sizeof encoded, type,
                              ARGON2_VERSION_13),
                  ARGON2_OK);
        return std::string(encoded);
    };
    std::string argon2i = encode(Argon2_i, 2, 65536, 1);
    ASSERT_TRUE(argon2i.starts_with("$argon2i$v=19$m=65536,t=2,p=1$")) << argon2i;
    std::string argon2d = encode(Argon2_d, 1, 64, 2);
    std::string defaults = encode(Argon2_id, 2, 19456, 1);
    std::string no_version = defaults;
    no_version.erase(no_version.find("$v=19"), 5);
    std::string no_params = no_version;
    // Cut from the string that has already lost its version, so only the type, the salt and the
    // hash remain.
    no_params.erase(no_params.find("$m=19456,t=2,p=1"), 16);

    struct Case {
        std::string name, phc;
        bool match;
    };
    // The edited rows keep the hash bytes computed for the defaults and change only what the text
    // claims about them. 262145 KiB is one KiB over 256 MiB.
    const Case cases[] = {
        {"argon2i with its own parameters", argon2i, true},
        {"argon2d with two lanes", argon2d, true},
        {"no version means 19", no_version, true},
        {"no parameters means the defaults", no_params, true},
        {"version 16 is another hash", std::regex_replace(defaults, std::regex("v=19"), "v=16"), false},
        {"version 18", std::regex_replace(defaults, std::regex("v=19"), "v=18"), false},
        {"argon2x", std::regex_replace(defaults, std::regex("argon2id"), "argon2x"), false},
        {"garbage", "not a hash", false},
        {"empty", "", false},
        // Beyond what a backup may demand: refused before any work, so these answer at once.
        {"four billion passes", std::regex_replace(defaults, std::regex("t=2"), "t=4000000000"), false},
        {"17 passes", std::regex_replace(defaults, std::regex("t=2"), "t=17"), false},
        {"4 TiB of memory", std::regex_replace(defaults, std::regex("m=19456"), "m=4294967295"), false},
        {"262145 KiB", std::regex_replace(defaults, std::regex("m=19456"), "m=262145"), false},
        {"9 lanes", std::regex_replace(defaults, std::regex("p=1"), "p=9"), false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(verify_lock_password(c.phc, "pw"), c.match) << c.name << " " << c.phc;
}

}  // namespace
}  // namespace kavrel::core
