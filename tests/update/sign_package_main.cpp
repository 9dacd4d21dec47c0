// Signs an update package with the throwaway test key, for a feed that a program trusting that key reads.
// Usage: update_test_sign VERSION FILE; prints {"key","sha256","signature","size"} as one JSON line.
#include <cstdio>
#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

#include "kavrel/update_sign/message.hpp"
#include "test_key.hpp"

int main(int argc, char** argv) {
    namespace testing = kavrel::service_update::testing;
    if (argc != 3) {
        std::fputs("usage: update_test_sign VERSION FILE\n", stderr);
        return 2;
    }
    const std::string version = argv[1];
    const std::filesystem::path file = argv[2];
    if (!std::filesystem::is_regular_file(file)) {
        std::fprintf(stderr, "update_test_sign: no file %s\n", file.c_str());
        return 1;
    }
    const auto signer = kavrel::service::test_release_signer();
    const std::string content = testing::read_file(file);
    const std::string sha = testing::sha256_of(content);
    nlohmann::json out = {{"key", signer.public_key()},
                          {"sha256", sha},
                          {"signature", signer.sign(kavrel::update_sign::signed_message(version, sha))},
                          {"size", content.size()}};
    std::puts(out.dump().c_str());
    return 0;
}
