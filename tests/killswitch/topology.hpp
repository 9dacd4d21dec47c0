#pragma once

#include <string>

#include "kavrel/testkit/testkit.hpp"

namespace kavrel::ks_test {

// Two namespaces joined by a veth pair: the client, where the kill switch runs, and the server, which
// stands for both the internet (documentation ranges) and the local network (private ranges). The
// client's default routes go to the server.
struct Topology {
    Topology();

    testkit::NetNs client;
    testkit::NetNs server;
    std::string client_if = "kc0";
    std::string server_if = "ks0";

    // Public addresses, outside every range the kill switch may exempt.
    std::string client_v4 = "198.51.100.1", server_v4 = "198.51.100.2";
    std::string client_v6 = "2001:db8:77::1", server_v6 = "2001:db8:77::2";
    // Hosts beyond the client's own subnet, reached through its default routes: what a TUN interface
    // with automatic routes captures (addresses of a directly connected subnet keep their own route).
    std::string remote_v4 = "192.0.2.10", remote_v6 = "2001:db8:99::10";
    // Local-network addresses.
    std::string client_lan_v4 = "192.168.77.1", server_lan_v4 = "192.168.77.2";
    std::string client_lan_v6 = "fd00:77::1", server_lan_v6 = "fd00:77::2";
    // Hosts inside the engine's own ranges (the TUN interface's subnets, the fake-IP ranges), which lie
    // within the local-network ranges but the 198.18.0.0/15 one: the server answers for them, as the physical
    // link would carry them once the engine and its routes are gone.
    std::string tunnel_v4 = "172.19.0.2", tunnel_v6 = "fdfe:dcba:9876::2";
    std::string fake_v4 = "198.18.0.5", fake_v6 = "fc00::5";

    // The table names of the inet family in the client namespace.
    std::string client_tables() const;
};

}  // namespace kavrel::ks_test
