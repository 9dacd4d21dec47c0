#pragma once

#include <cstddef>
#include <string_view>

// Where a share link's user information ends. A password written into a link unencoded may hold "/", "?",
// "#" and "@", which the standard reads as the end of the authority; the readers of links and the masks of
// their secrets take the same reading from here, so that what one calls the host the other shows as one.
namespace kavrel::url {

// The parts of the authority in the text after "://", as offsets into it.
struct LinkAuthority {
    static constexpr std::size_t npos = std::string_view::npos;
    std::size_t user_end = npos;  // the "@" that ends the user information; npos without one
    std::size_t host_begin = 0;   // after that "@", or 0
    std::size_t host_end = 0;     // the first "/", "?" or "#" after the host, or the end of the text
    bool host_and_port = false;   // the text between reads as a host and a port (reads_as_host_port)
};

// The standard's reading (the authority ends at the first "/", "?" or "#", its user information at its last
// "@") when it gives a host and a port (where an "@" follows: a port from 1 to 65535, or digits after a host
// with a dot). Else the last "@" of the text after which a host and a port follow, up to the next "/", "?" or
// "#" or the end: the user information runs to it. Else the standard's reading.
LinkAuthority link_authority(std::string_view rest);

// Whether the text reads as "host:port" or "[IPv6]:port", blanks around each allowed (host_like, port_like).
// The numbers are not checked: a port out of range is still where a port stands.
bool reads_as_host_port(std::string_view text);

// A host as it is written: letters, digits, "-", ".", "_" and characters beyond ASCII other than white
// space, or an IPv6 address in brackets.
bool host_like(std::string_view text);

// A port as it is written, perhaps mistyped: one to five digits, "+" before them or one letter after them
// ("+443", "80a") allowed, or a list of them joined by "," and "-" ("443,8443-8500").
bool port_like(std::string_view text);

}  // namespace kavrel::url
