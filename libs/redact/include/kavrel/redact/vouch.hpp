#pragma once

#include <optional>
#include <string>
#include <string_view>

// What a value of the input is, where a shown text or a reason may show it: a value is shown as it stands
// only where it is what its place says, so that a password pasted into a port's or a type's place stays
// hidden like any other.
namespace kavrel::redact {

enum class Vouch {
    Port,      // one to five ASCII digits
    PortList,  // ports of one to five digits joined by "," and "-", where the key takes a list or a range
    Word,      // one of the program's own words (a type, a cipher, a transport): known_value
    Address,   // an IP address as it is written, with an optional prefix ("10.0.0.2/32", "fd00::2/128")
    Number,    // a JSON number as written ("443.0", "-1", "1e3"): no text of the input, so no secret
    Text,      // anything else, a server the server rule refused too: never shown for what it is
};

// Whether the value is what the kind says. Reads the value once.
bool vouches(Vouch kind, std::string_view value);

// The value as a reason may show it where it does not vouch: an address with only its faulty part, the
// prefix or the address, as "***" ("10.0.0.2/***", "***/24"), where the other part vouches; nullopt where
// nothing of it does.
std::optional<std::string> shown_in_part(Vouch kind, std::string_view value);

// A proxy's own name or tag, the user's label: shown whatever it says, but only as the value of that key.
// The value where the key is "name" or "tag" (compared as vouched_key compares keys), else nullopt.
std::optional<std::string_view> label(std::string_view key, std::string_view value);

// What the value of a key of a keyed document (YAML, JSON, WireGuard) is, where the key names no secret and
// its value may be shown once it is that; none for any other key, a label's among them (label()). Keys are
// compared in ASCII lower case with
// "-" and "_" left out.
std::optional<Vouch> vouched_key(std::string_view key);

}  // namespace kavrel::redact
