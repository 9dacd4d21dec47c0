// kavrel-dev sign-verify run as a real program: the outcome names, error texts and exit codes.
#include <gtest/gtest.h>
#include <sodium.h>

#include "kavrel/testkit/testkit.hpp"
#include "kavrel/text/base64.hpp"
#include "kavrel/update_sign/message.hpp"

namespace kavrel::update_sign {
namespace {

std::string base64(const unsigned char* data, std::size_t size) {
    return text::encode_base64(std::span(data, size));
}

TEST(SignVerifyCommand, PrintsTheOutcome) {
    ASSERT_GE(sodium_init(), 0);
    unsigned char pk[crypto_sign_PUBLICKEYBYTES], sk[crypto_sign_SECRETKEYBYTES];
    crypto_sign_keypair(pk, sk);
    // Signs with the key pair made for this run and returns Base64, the form the command takes.
    // The length output is null because a detached signature has a fixed size.
    auto sign = [&](const std::string& message) {
        unsigned char sig[crypto_sign_BYTES];
        crypto_sign_detached(sig, nullptr, reinterpret_cast<const unsigned char*>(message.data()),
                             message.size(), sk);
        return base64(sig, sizeof sig);
    };
    const std::string key = base64(pk, sizeof pk);
    const std::string h(64, 'c');
    const std::string g(64, 'd');
    const std::string full = sign(signed_message("1.10.1", h));
    // The map sorts the names, so the signed list has kavrel before sing-box. The command below
    // gets them the other way round and must still print Valid.
    const std::string partial = sign(patch_message("1.11", h, {{"kavrel", g}, {"sing-box", h}}));
    // One byte short of a public key, so it is well-formed Base64 of the wrong length.
    const std::string short_key = base64(pk, 31);

    struct Case {
        std::vector<std::string> args;
        int exit_code;
        std::string out;
    };
    // Every verdict exits with 0, even BadKey and BadSignature, so a caller has to read the
    // output. Exit code 1 is for a signature that does not decode ("AAAA" is only 3 bytes) and 2
    // for wrong arguments. The key "-" is expected to give BadSignature, not BadKey, although it
    // is not Base64 of a key.
    const Case cases[] = {
        {{key, "1.10.1", h, full}, 0, "Valid\n"},
        {{key, "1.10.1", h, full, "full"}, 0, "Valid\n"},
        {{key, "1.10.2", h, full}, 0, "BadSignature\n"},
        {{"-", "1.10.1", h, full}, 0, "BadSignature\n"},
        {{short_key, "1.10.1", h, full}, 0, "BadKey\n"},
        {{key, "1.11", h, partial, "partial", "sing-box=" + h, "kavrel=" + g}, 0, "Valid\n"},
        {{key, "1.11", h, partial, "partial", "kavrel=" + g}, 0, "BadSignature\n"},
        {{key, "1.10.1", h, "AAAA"}, 1, "sign-verify: the signature is not 64 bytes of strict Base64\n"},
        {{key, "1.10.1", h, full, "partial", "kavrel"}, 2, "sign-verify: expected NAME=SHA256, got kavrel\n"},
        {{key, "1.10.1", h, full, "full", "kavrel=" + g},
         2,
         "sign-verify: the kind is full (no files) or partial\n"},
        {{key, "1.10.1", h},
         2,
         "sign-verify: KEY VERSION SHA256 SIGNATURE [full | partial NAME=SHA256...]\n"},
    };
    for (const auto& c : cases) {
        // The program is started from the build directory, so kavrel-dev has to be built before
        // this test runs.
        std::vector<std::string> argv = {(testkit::build_dir() / "tools/kavrel-dev/kavrel-dev").string(),
                                         "sign-verify"};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        auto result = testkit::run(argv);
        EXPECT_EQ(result.exit_code, c.exit_code) << c.out;
        EXPECT_EQ(result.out, c.out);
    }
}

}  // namespace
}  // namespace kavrel::update_sign
