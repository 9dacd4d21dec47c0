#pragma once

#include <string>
#include <vector>

// A Windows bypass list in forms that the readers of a desktop's proxy setting take for the same hosts. GIO's
// resolver, libproxy and KIO read a Windows address wildcard ("10.*") as a host name that no address matches;
// all of them, and Chromium, read an address range ("10.0.0.0/8").
namespace kavrel::desktop_proxy {

// The entries as given, except:
// - an IPv4 address whose last whole parts are "*" ("10.*", "172.16.*", "192.168.1.*") becomes its range;
//   ranges that together make a larger one become that one ("172.16.*" … "172.31.*" are "172.16.0.0/12"), and
//   a range inside another goes; each range stands where its first entry stood;
// - a range that holds 127.0.0.1 brings the IPv6 loopback "::1" along, as Windows never sends loopback to the
//   proxy;
// - an entry given twice is written once.
// Host names, other addresses and "<local>" stay: libproxy, KIO and Chromium take "<local>" for every name
// without a dot, and GIO's resolver, which has no form for those names, passes over it.
std::vector<std::string> desktop_bypass(const std::vector<std::string>& entries);

}  // namespace kavrel::desktop_proxy
