#pragma once

#include <string>
#include <string_view>
#include <vector>

// Masking of secrets in raw pasted text (a refused import line), where no parsed proxy is at hand.
namespace kavrel::redact {

struct MaskedLine {
    std::string text;                  // the line with every secret replaced by "***"
    std::vector<std::string> secrets;  // what was masked, for texts derived from the line
};

// Masks the user info, passwords, UUIDs and keys of a share link, plain proxy line, JSON or YAML member
// or WireGuard key line. cut: the line is the start of a longer one, so the end of what is at hand may be
// part of a secret (and a link's user info may run on past it); that is masked too.
MaskedLine mask_line(std::string_view line, bool cut = false);

// Masks, in a text derived from the line (such as the reason it was refused), what mask_line found in it.
std::string mask_text(std::string_view text, const MaskedLine& line);

}  // namespace kavrel::redact
