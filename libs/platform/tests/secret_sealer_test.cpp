/*
 * Exercises SodiumSealer and the key file behind it. Sealing creates the key file on first use,
 * while opening only reads it, so tests that expect a failed open first seal something where the
 * key must exist. The later tests cover damaged input, a damaged key file and many processes
 * creating the key at once. Each test has its own temporary directory, so no key carries over from
 * one to the next.
 */
#include "kavrel/platform/secret_sealer.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "kavrel/testkit/testkit.hpp"

namespace kavrel::platform {
namespace {

Bytes bytes(std::string_view s) {
    return Bytes(s.begin(), s.end());
}

std::string text_of(const SealError& e) {
    return e.text;
}

class SealerTest : public ::testing::Test {
  protected:
    testkit::TempDir dir{"kavrel-sealer"};
    // The parent folders do not exist at first, so the first seal has to make them as well as the
    // key.
    std::filesystem::path key_file = dir / "config" / "vn.telmor.kavrel" / "seal.key";
};

TEST_F(SealerTest, RoundTripsAndSealsDifferentlyEachTime) {
    SodiumSealer sealer(key_file);
    for (std::string_view plain : {std::string_view(""), std::string_view("x"),
                                   std::string_view(R"({"type":"socks5","username":"u","password":"p"})")}) {
        auto a = sealer.seal(bytes(plain));
        auto b = sealer.seal(bytes(plain));
        ASSERT_TRUE(a && b);
        // A sealed value is the plaintext plus a 24-byte nonce and a 16-byte tag: "" gives 40
        // bytes and "x" gives 41.
        EXPECT_EQ(a->size(), plain.size() + 24 + 16);
        EXPECT_NE(*a, *b) << "a fresh nonce for every seal";
        // An empty string is found in anything, and a single byte may turn up in the ciphertext by
        // chance, so only the longer text is searched for.
        if (plain.size() > 1) {
            EXPECT_EQ(std::string(a->begin(), a->end()).find(plain), std::string::npos);
        }
        // A second sealer on the same path has to get the key from the file, so this also proves
        // the key was stored.
        auto opened = SodiumSealer(key_file).open(*a);
        ASSERT_TRUE(opened) << text_of(opened.error());
        EXPECT_EQ(*opened, bytes(plain));
    }
}

TEST_F(SealerTest, KeyFileIsPrivateAndOutsideAnyBuiltInValue) {
    SodiumSealer sealer(key_file);
    ASSERT_TRUE(sealer.seal(bytes("secret")));
    struct stat st {};
    ASSERT_EQ(::stat(key_file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600);
    EXPECT_EQ(st.st_size, 32);
    ASSERT_EQ(::stat(key_file.parent_path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700);

    // Another user's key (another file) has different random bytes and cannot open the value.
    testkit::TempDir other_dir{"kavrel-sealer-other"};
    // With false the key must already be there, as the seal above left it; the other folder is
    // empty, so true is needed to create one.
    auto k1 = load_or_create_key(key_file, false);
    auto k2 = load_or_create_key(other_dir / "seal.key", true);
    ASSERT_TRUE(k1 && k2);
    EXPECT_NE(*k1, *k2);
}

TEST_F(SealerTest, RefusesEveryTamperedOrForeignValue) {
    SodiumSealer sealer(key_file);
    auto sealed = sealer.seal(bytes("password=hunter2"));
    ASSERT_TRUE(sealed);

    testkit::TempDir other_dir{"kavrel-sealer-other"};
    SodiumSealer other_key(other_dir / "seal.key");
    // Creates the second key file, so that the "wrong key" case fails on the key itself and not on
    // a missing file.
    ASSERT_TRUE(other_key.seal(bytes("make the other key")));
    // Same key file, different label: only the label can make this open fail.
    SodiumSealer other_label(key_file, "vn.telmor.kavrel/proxy-store/v2");

    struct Case {
        std::string name;
        Bytes input;
        const SodiumSealer* sealer;
    };
    std::vector<Case> cases;
    // Both sides of the 24-byte nonce length and both ends of the value: 16 bytes of plaintext
    // seal to 56, so the last position is 55.
    for (std::size_t pos : {std::size_t{0}, std::size_t{23}, std::size_t{24}, sealed->size() - 1}) {
        Bytes flipped = *sealed;
        flipped[pos] ^= 0x01;
        cases.push_back({"flipped byte " + std::to_string(pos), flipped, &sealer});
    }
    cases.push_back({"wrong key", *sealed, &other_key});
    cases.push_back({"wrong label", *sealed, &other_label});
    cases.push_back({"truncated", Bytes(sealed->begin(), sealed->end() - 1), &sealer});
    // One byte less than the 24 + 16 = 40 that even an empty plaintext takes.
    cases.push_back({"shorter than nonce and tag", Bytes(39, 0), &sealer});
    cases.push_back({"empty", Bytes{}, &sealer});
    for (const auto& c : cases) {
        auto r = c.sealer->open(c.input);
        ASSERT_FALSE(r) << c.name;
        EXPECT_FALSE(text_of(r.error()).empty()) << c.name;
    }
}

TEST_F(SealerTest, OpeningNeverCreatesAKey) {
    SodiumSealer sealer(key_file);
    // 64 bytes is above the 40-byte minimum, so the input is not refused merely for being too
    // short.
    auto r = sealer.open(Bytes(64, 1));
    ASSERT_FALSE(r);
    EXPECT_FALSE(r.error().text.empty());
    EXPECT_FALSE(std::filesystem::exists(key_file));
}

TEST_F(SealerTest, ABrokenKeyFileIsAnErrorNotReplaced) {
    std::filesystem::create_directories(key_file.parent_path());
    {
        std::ofstream f(key_file, std::ios::binary);
        f << "short";
    }
    SodiumSealer sealer(key_file);
    auto s = sealer.seal(bytes("x"));
    ASSERT_FALSE(s);
    EXPECT_FALSE(s.error().text.empty());
    EXPECT_EQ(std::filesystem::file_size(key_file), 5u) << "an existing key file is never overwritten";
}

TEST_F(SealerTest, ConcurrentCreationGivesOneKeyToEveryProcess) {
    constexpr int kProcs = 12;
    for (int round = 0; round < 5; ++round) {
        // Every round starts with neither key nor folder, so the processes race to create both.
        std::filesystem::remove_all(key_file.parent_path());
        int gate[2];
        ASSERT_EQ(::pipe(gate), 0);
        std::vector<int> outs;
        std::vector<pid_t> pids;
        for (int i = 0; i < kProcs; ++i) {
            int out[2];
            ASSERT_EQ(::pipe(out), 0);
            pid_t pid = ::fork();
            ASSERT_GE(pid, 0);
            if (pid == 0) {
                ::close(gate[1]);
                // The read returns at end of file, once every copy of the write end is closed.
                // Each child therefore closes its own inherited copy first, or it would wait
                // forever.
                char c;
                (void)!::read(gate[0], &c, 1);  // all start together when the gate closes
                auto k = load_or_create_key(key_file, true);
                // _exit ends the child without running the destructors of the fixture it shares a
                // copy of, and the exit code tells the parent that no key was obtained.
                if (!k) ::_exit(1);
                (void)!::write(out[1], k->data(), k->size());
                ::_exit(0);
            }
            ::close(out[1]);
            outs.push_back(out[0]);
            pids.push_back(pid);
        }
        ::close(gate[0]);
        ::close(gate[1]);
        std::vector<std::string> keys;
        for (int i = 0; i < kProcs; ++i) {
            int status = 0;
            // Waiting before reading cannot deadlock: a 32-byte key fits in the pipe's buffer, so
            // a child does not block on its write.
            ASSERT_EQ(::waitpid(pids[i], &status, 0), pids[i]);
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
            // Larger than a key, so one that is too long would fail the size check below instead
            // of being cut to fit.
            char buf[64];
            ssize_t n = ::read(outs[i], buf, sizeof buf);
            ::close(outs[i]);
            // A child that wrote nothing adds an empty string, which the size check then reports.
            keys.emplace_back(buf, n > 0 ? static_cast<std::size_t>(n) : 0);
        }
        for (const auto& k : keys) {
            EXPECT_EQ(k.size(), 32u);
            EXPECT_EQ(k, keys.front()) << "every process reads the key that won";
        }
        // The key file itself is the one entry expected; a loser's leftover would make it two or
        // more.
        std::size_t entries = 0;
        for ([[maybe_unused]] auto& e : std::filesystem::directory_iterator(key_file.parent_path()))
            ++entries;
        EXPECT_EQ(entries, 1u) << "no temporary file is left behind";
        struct stat st {};
        ASSERT_EQ(::stat(key_file.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600);
    }
}

TEST(SealLabel, IsFrozen) {
    // Sealed rows depend on this exact text.
    EXPECT_EQ(kSealLabel, "vn.telmor.kavrel/proxy-store/v1");
    EXPECT_EQ(kSealLabel.size(), 31u);
}

}  // namespace
}  // namespace kavrel::platform
