#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

// What a refused import entry shows of its raw pasted text, where no parsed proxy says what its secrets are.
namespace kavrel::redact {

// What a refused import entry shows at most, in characters ("…" added to a longer text).
inline constexpr std::size_t kShownChars = 120;

// What a refused import entry shows, "***" standing for its secrets. The entry is trimmed; then the first
// rule that fits gives the text:
//   "://" in it: the scheme and "://", then "***" and "@" and the host and port when the link holds user
//     information (url::link_authority says where it ends), the host and port alone when it holds none and
//     they read as such, "***" alone for any other rest;
//   '"' or '{' in it: "***";
//   '=' in it: what stands before the first '=' (blanks at its end dropped), then " = ***";
//   '@' in it: "***" and the authority from the last '@';
//   three or more parts between ':': the first two and ":***"; else the entry itself.
// A text of more than kShownChars characters is cut to them, and "…" added.
std::string mask_line(std::string_view entry);

// A refused line as the user may see it: the text of mask_line's rules in which only what the line shows to
// be no secret stays (a link's scheme, a host with its port, the names of keys and the plain values of keys
// that name no secret, what opens or closes a line or a list's item) and every other word is "***", signs of
// a secret included; read over the whole line, then cut to kShownChars. The work grows with the line's
// length alone.
struct ShownLine {
    std::string text;
    // The hosts and ports that stand in the line as such (their text as it stands): a detail the reason
    // for a refusal takes from the line may be shown when it is one of them.
    std::vector<std::string> hosts;
    std::vector<std::string> ports;
};

// cut: the line is the start of a longer one, whose end may be part of a secret (and a link's user
// information may run on past it).
ShownLine show_line(std::string_view line, bool cut = false);

// Whether a detail taken from a refused line is one of its ports or hosts: only then is it shown. A host
// cut to its length ("…" at its end) counts when the long start before the "…" starts one.
bool shows_port(const ShownLine& line, std::string_view detail);
bool shows_host(const ShownLine& line, std::string_view detail);

// The text with every UUID and every long run of a key's letters in it masked: a detail taken from a named
// field that is no secret may still hold a key pasted in the wrong place.
std::string mask_key_runs(std::string_view text);

}  // namespace kavrel::redact
