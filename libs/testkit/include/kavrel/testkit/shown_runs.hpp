#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// A secret as an engine may print it, and the rule every text the program shows of it holds: no run of eight
// characters of the secret's spelling in any letter case, blanks and line breaks left out, nor the whole of a
// spelling of four to seven characters. Test code only.
namespace kavrel::testkit {

struct Printed {
    std::string name;
    std::string text;    // as printed
    std::string part;    // the characters of text that spell only the secret
    bool whole = false;  // a part of fewer than eight characters must not show either
};

// The secret's spellings (as written, its hex with and without blanks between bytes, its bytes as Go and
// other programs list them ("[83 115]", "[83, 115]", "53:73", "53,73", "0x53, 0x73"), its Base32, its Base64
// in each variant inside a longer blob at each offset and after a lone ":", without dashes for a UUID), each
// in its own, upper and lower case, whole, split over lines every few characters, and cut (its first half,
// all but its last character); and each escaped spelling of spellings(), whole and cut to half the secret.
std::vector<Printed> printed_forms(std::string_view secret);

// The first run the shown text holds of the part, or nothing.
std::optional<std::string> shown_run(std::string_view shown, const Printed& printed);

}  // namespace kavrel::testkit
