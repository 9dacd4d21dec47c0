#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "kavrel/desktop_proxy/linux_system_proxy.hpp"

// The text of KDE's kioslaverc (KConfig's INI form) as far as the system proxy touches it: the entries of
// the [Proxy Settings] group that KdeProxy names. Everything else stays byte for byte.
namespace kavrel::desktop_proxy {

// The keys of KdeProxy's entries in the file, in the order new ones are added.
using KdeField = std::optional<std::string> KdeProxy::*;
inline constexpr std::array<std::pair<std::string_view, KdeField>, 6> kKdeKeys{{
    {"ProxyType", &KdeProxy::proxy_type},
    {"httpProxy", &KdeProxy::http},
    {"httpsProxy", &KdeProxy::https},
    {"socksProxy", &KdeProxy::socks},
    {"NoProxyFor", &KdeProxy::no_proxy},
    {"ReversedException", &KdeProxy::reversed},
}};

// Each entry's last occurrence in a [Proxy Settings] group (KDE reads the last one), as the text after its
// "=" stands.
KdeProxy read_proxy_entries(std::string_view text);

// The text with the entries set: a present key gets the value after its last "=" in place, a missing one is
// added at the end of the last [Proxy Settings] group (a new group at the end when there is none), an absent
// entry is removed. A group that only the removed entries kept is removed with the blank line before it, so
// that writing back what was read before gives the text back.
std::string write_proxy_entries(std::string_view text, const KdeProxy& entries);

// What KDE reads for KdeProxy's entries, file after file of its cascade as KConfig reads them: the system's
// kioslaverc files, least important first, then the user's. A lock ("[$i]") on the group, on an entry or on a
// whole file keeps what it locked from every file read after it; a file locked as a whole ends the reading.
struct KdeCascade {
    KdeProxy values;                             // each entry as KDE reads it: its text after "="
    std::array<bool, kKdeKeys.size()> locked{};  // the entry can no longer change
    bool group_locked = false;                   // a file read so far locked the [Proxy Settings] group
    bool ended = false;  // a file locked as a whole was read: later files do not count
};

// The locks one file sets.
struct KdeFileLocks {
    bool file = false;   // "[$i]" before the groups: the whole file
    bool group = false;  // "[Proxy Settings][$i]"
    bool entry = false;  // one of KdeProxy's entries, as "ProxyType[$i]=…"
    bool any() const { return file || group || entry; }
};

// Reads one more file of the cascade (nothing once it has ended); the locks the file sets.
KdeFileLocks read_cascade(KdeCascade& cascade, std::string_view text);

// A value as KDE writes it: backslash, control characters, and a leading or trailing space escaped.
std::string kconfig_escape(std::string_view value);
// The other way, the value trimmed first as KDE reads it; an unknown escape stays as it is.
std::string kconfig_unescape(std::string_view value);

}  // namespace kavrel::desktop_proxy
