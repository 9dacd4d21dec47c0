#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// What a refused import entry shows of its raw pasted text, where no parsed proxy says what its secrets are.
namespace kavrel::redact {

// What a refused import entry shows at most, in characters ("…" added to a longer text).
inline constexpr std::size_t kShownChars = 120;

// A part of a line, as byte offsets into it; begin == end for none.
struct Span {
    std::size_t begin = 0, end = 0;
    bool given() const { return end > begin; }
    bool operator==(const Span&) const = default;
};

// What the reader of a line took from it as its scheme (before "://"), its server and its port, before it
// refused it: the only values of the line that may be shown. The reader gives a server only where it passed
// its own server check, and a port only where it is one, or stands beside a given server.
struct ShownSpans {
    Span scheme, server, port;
    // The line is one of a keyed document (YAML, JSON, WireGuard) its reader read as such: a one-word value
    // of a key that names no secret (a name, a type, a port, an address) is shown where it is what the key
    // says (vouched_key, vouches).
    bool keyed = false;
    bool operator==(const ShownSpans&) const = default;
};

// A refused line as the user may see it. A link (the reader gave its scheme) shows its scheme, "://", then
// "***@" where user information stands before its server, and the server and port the reader gave, else
// "***". Any other line is read as words between separators, each shown only where it is the server or the
// port the reader gave, the name of a known key in a key's place, or one of the program's own values (in a
// keyed line, a one-word value that is what its key says) after a key that names no secret; every other word
// is "***", signs of a secret included. What the other words of the line are never makes a word shown. The
// text is then cut to kShownChars characters, and "…" added. The work grows with the line's length alone.
// cut: the line is the start of a longer one, whose end may be part of a secret.
struct ShownLine {
    std::string text;
    ShownSpans shown;  // those of the given spans the text shows, as given
};
ShownLine show_line(std::string_view line, const ShownSpans& spans = {}, bool cut = false);

// Whether a value is one of the program's own words for a setting (a protocol, a transport, a TLS mode, a
// cipher, an obfuscation, a congestion control): it names no secret, whoever wrote it. Compared without
// ASCII case.
bool known_value(std::string_view value);

// Whether a word is the name of a key the mask knows (whose name, never its value, a line may show), in any
// ASCII case, "-" and "_" left out.
bool known_key(std::string_view word);

// The text with every UUID and every long run of a key's letters in it masked: a detail taken from a named
// field that is no secret may still hold a key pasted in the wrong place.
std::string mask_key_runs(std::string_view text);

}  // namespace kavrel::redact
