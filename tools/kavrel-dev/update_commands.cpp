// Update signature subcommands: check a package's signature the way the service does.
#include <cstdio>
#include <string>

#include "commands.hpp"
#include "kavrel/update_sign/message.hpp"
#include "kavrel/update_sign/settings.hpp"
#include "kavrel/update_sign/signature.hpp"

namespace kavrel::dev {

// sign-verify KEY|- VERSION SHA256 SIGNATURE [full | partial NAME=SHA256...]
// Prints BadKey, BadSignature or Valid; "-" as KEY stands for the key built into the programs.
int sign_verify(const Args& args) {
    namespace us = kavrel::update_sign;
    if (args.size() < 4) {
        std::fputs("sign-verify: KEY VERSION SHA256 SIGNATURE [full | partial NAME=SHA256...]\n", stderr);
        return 2;
    }
    std::string key = args[0] == "-" ? std::string(us::settings::verify_key) : args[0];
    auto signature = us::decode_signature(args[3]);
    if (!signature) {
        std::fputs("sign-verify: the signature is not 64 bytes of strict Base64\n", stderr);
        return 1;
    }
    std::string kind = args.size() > 4 ? args[4] : "full";
    std::string message;
    if (kind == "full" && args.size() <= 5) {
        message = us::signed_message(args[1], args[2]);
    } else if (kind == "partial") {
        us::RequiredFiles files;
        for (std::size_t i = 5; i < args.size(); ++i) {
            auto eq = args[i].find('=');
            if (eq == std::string::npos) {
                std::fprintf(stderr, "sign-verify: expected NAME=SHA256, got %s\n", args[i].c_str());
                return 2;
            }
            files[args[i].substr(0, eq)] = args[i].substr(eq + 1);
        }
        message = us::patch_message(args[1], args[2], files);
    } else {
        std::fputs("sign-verify: the kind is full (no files) or partial\n", stderr);
        return 2;
    }
    auto outcome = us::verify(key, message, *signature);
    std::printf("%.*s\n", static_cast<int>(us::outcome_name(outcome).size()),
                us::outcome_name(outcome).data());
    return 0;
}

}  // namespace kavrel::dev
