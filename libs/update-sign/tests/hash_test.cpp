/*
 * Checks the hash text rule, the chunked hasher and the file reader. Published vectors serve both
 * the hasher and the reader, and libsodium gives a second opinion on a file larger than the read
 * buffer. The reader tests go through real descriptors, because closing them and passing on read
 * errors is part of its contract.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sodium.h>

#include <fstream>
#include <vector>

#include "kavrel/testkit/testkit.hpp"
#include "kavrel/text/hex.hpp"
#include "kavrel/update_sign/hash.hpp"

namespace kavrel::update_sign {
namespace {

using platform::OwnedFd;

TEST(IsSha256Hex, AcceptsOnlyLowerCaseHexOf64) {
    const std::string good(64, 'a');
    struct Case {
        std::string text;
        bool expected;
    };
    const Case cases[] = {
        {good, true},
        {"0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef", true},
        {"0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdeF", false},
        {std::string(63, 'a'), false},
        {std::string(65, 'a'), false},
        {std::string(63, 'a') + "g", false},
        {std::string(63, 'a') + " ", false},
        {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_sha256_hex(c.text), c.expected) << c.text;
}

struct Vector {
    std::string content;
    std::string expected;
};

// The published SHA-256 vectors: empty, "abc", the two-block message and one million "a".
std::vector<Vector> published_vectors() {
    return {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {std::string(1'000'000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
}

// Fed in chunks of any size, the hash is that of the whole.
TEST(Sha256, ChunksHashLikeTheWhole) {
    for (const auto& c : published_vectors()) {
        // 63, 64 and 65 lie around SHA-256's 64-byte block, and 262144 is the reader's buffer
        // size. Size plus one feeds everything in one call. Empty content never enters the feeding
        // loop, so finish() is tested with nothing fed.
        for (std::size_t chunk : {std::size_t{1}, std::size_t{63}, std::size_t{64}, std::size_t{65},
                                  std::size_t{262144}, c.content.size() + 1}) {
            // Spares a million one-byte updates for the longest vector.
            if (chunk == 1 && c.content.size() > 1000) continue;
            Sha256 hash;
            for (std::size_t at = 0; at < c.content.size(); at += chunk)
                hash.update(std::string_view(c.content).substr(at, chunk));
            EXPECT_EQ(hash.finish(), c.expected) << c.content.size() << " bytes in chunks of " << chunk;
        }
    }
}

class Sha256ReaderTest : public ::testing::Test {
  protected:
    std::filesystem::path write(std::string_view name, const std::string& content) {
        auto path = dir_ / name;
        // The temporary stream is destroyed at the end of this statement, which flushes the
        // content before the path is handed out for reading.
        std::ofstream(path, std::ios::binary) << content;
        return path;
    }
    static OwnedFd open_read(const std::filesystem::path& path) {
        return OwnedFd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    }
    testkit::TempDir dir_{"update-sign"};
};

TEST_F(Sha256ReaderTest, HashesWholeFilesOfAnySize) {
    // 524305 bytes: two full buffers and 17 more, so the reader needs at least three reads with
    // data.
    std::string big(262144 * 2 + 17, '\0');
    // i * 31 alone repeats every 256 bytes. Adding i / 7 makes the two full buffers differ, so
    // hashing one of them twice would show.
    for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 31 + i / 7);
    std::uint8_t digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(big.data()), big.size());

    // Against libsodium's SHA-256 too, over several reads of the buffer.
    auto cases = published_vectors();
    cases.push_back({big, text::to_hex(digest)});
    for (const auto& c : cases) {
        auto hash = sha256_reader(open_read(write("f", c.content)));
        ASSERT_TRUE(hash.has_value()) << hash.error().message();
        EXPECT_EQ(*hash, c.expected);
    }
}

TEST_F(Sha256ReaderTest, ReportsReadErrorsAndClosesTheFile) {
    // A directory can be opened for reading, but read() on it fails, which gives an error after a
    // successful open.
    OwnedFd dir(::open(dir_.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    // The number is kept because the move gives the descriptor away. Nothing may open another file
    // before the fcntl check, or the number could be in use again.
    int raw = dir.get();
    auto hash = sha256_reader(std::move(dir));
    ASSERT_FALSE(hash.has_value());
    EXPECT_EQ(hash.error(), std::errc::is_a_directory);
    EXPECT_EQ(::fcntl(raw, F_GETFD), -1);  // closed

    auto closed = sha256_reader(OwnedFd(-1));
    ASSERT_FALSE(closed.has_value());
    EXPECT_EQ(closed.error(), std::errc::bad_file_descriptor);
}

}  // namespace
}  // namespace kavrel::update_sign
