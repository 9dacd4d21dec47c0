/*
 * Writes a shell program named sing-box that runs the fake with the caller's first argument and a
 * script holding the text in hex, which keeps any bytes on one line.
 */
#include "kavrel/testkit/stand_in_engine.hpp"

#include <fstream>
#include <string>

#include "kavrel/text/hex.hpp"

namespace kavrel::testkit {

std::filesystem::path stand_in_engine(const std::filesystem::path& fake, const std::filesystem::path& dir,
                                      std::string_view printed) {
    auto script = dir / "stand-in-script";
    std::ofstream(script) << "err " << text::to_hex(printed) << "\nexit 1\n";
    auto program = dir / "sing-box";
    // Removing it first avoids writing through an existing link.
    std::filesystem::remove(program);
    std::ofstream(program) << "#!/bin/sh\nexec '" << fake.string() << "' \"$1\" -c '" << script.string()
                           << "'\n";
    std::filesystem::permissions(program, std::filesystem::perms::owner_all);
    return program;
}

}  // namespace kavrel::testkit
