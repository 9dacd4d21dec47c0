#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

// Masking of secrets in raw pasted text (a refused import entry), where no parsed proxy is at hand.
namespace kavrel::redact {

// What a refused import entry shows at most, in characters ("…" added to a longer text).
inline constexpr std::size_t kShownChars = 120;

// What a refused import entry shows, "***" standing for its secrets. The entry is trimmed; then the first
// rule that fits gives the text:
//   "://" in it: the scheme and "://", then "***" and the authority from the last "@" of the rest when it
//     holds one, "***" alone when the rest is not empty;
//   '"' or '{' in it: "***";
//   '=' in it: what stands before the first '=' (blanks at its end dropped), then " = ***";
//   '@' in it: "***" and the authority from the last '@';
//   three or more parts between ':': the first two and ":***"; else the entry itself.
// A text of more than kShownChars characters is cut to them, and "…" added.
std::string mask_line(std::string_view entry);

// The secrets a scan of a raw line finds: the user info, passwords, UUIDs and keys of a share link, plain
// proxy line, JSON or YAML member or WireGuard key line, with their decoded forms and parts. cut: the line
// is the start of a longer one, so the end of what is at hand may be part of a secret (and a link's user
// info may run on past it); that is listed too.
std::vector<std::string> line_secrets(std::string_view line, bool cut = false);

// Masks, in a text derived from a line (such as the reason it was refused), the secrets line_secrets found in
// that line, and the UUIDs and key-like runs of the text itself.
std::string mask_text(std::string_view text, const std::vector<std::string>& line_secrets);

// What a refused entry shows: mask_line's text, in which what line_secrets found in the entry's whole line is
// masked too where it stands alone (mask_line keeps some parts as they stand, such as a scheme or the first
// two fields, and a line it cannot take apart may hold a secret there), with UUIDs and key-like runs.
// line_secrets: of the entry's whole line, of which the entry may be only the start.
std::string mask_entry(std::string_view entry, const std::vector<std::string>& line_secrets);

}  // namespace kavrel::redact
