/*
 * Builds the two joined namespaces by running `ip` commands, then points the client's default
 * routes at the server. The order matters: the veth pair must exist before its addresses, and a
 * gateway must be on a connected subnet before its route is accepted. A failed command throws from
 * the constructor, so a finished Topology has every address and route.
 */
#include "topology.hpp"

#include <stdexcept>

namespace kavrel::ks_test {

namespace {

void must(const testkit::CommandResult& r, const std::string& what) {
    if (r.exit_code != 0) throw std::runtime_error(what + ": " + r.out);
}

}  // namespace

Topology::Topology() : client(testkit::unique_name("ksc")), server(testkit::unique_name("kss")) {
    testkit::link_veth(client, client_if, client_v4 + "/24", server, server_if, server_v4 + "/24");
    // nodad: the IPv6 addresses are usable at once instead of after duplicate detection.
    for (auto [ns, dev, cidr, v6] : {
             // The /32 and /128 addresses sit on the server's loopback, so the client has no
             // connected route to them and must use its default routes.
             std::tuple{&client, client_if, client_lan_v4 + "/24", false},
             std::tuple{&server, server_if, server_lan_v4 + "/24", false},
             std::tuple{&client, client_if, client_v6 + "/64", true},
             std::tuple{&server, server_if, server_v6 + "/64", true},
             std::tuple{&client, client_if, client_lan_v6 + "/64", true},
             std::tuple{&server, std::string("lo"), remote_v4 + "/32", false},
             std::tuple{&server, std::string("lo"), remote_v6 + "/128", true},
             std::tuple{&server, server_if, server_lan_v6 + "/64", true},
             std::tuple{&server, std::string("lo"), tunnel_v4 + "/32", false},
             std::tuple{&server, std::string("lo"), tunnel_v6 + "/128", true},
             std::tuple{&server, std::string("lo"), fake_v4 + "/32", false},
             std::tuple{&server, std::string("lo"), fake_v6 + "/128", true},
         }) {
        std::vector<std::string> argv = {"ip", "-n", ns->name(), "addr", "add", cidr, "dev", dev};
        if (v6) argv.push_back("nodad");
        must(testkit::run(argv), "addr " + cidr);
    }
    must(testkit::run({"ip", "-n", client.name(), "route", "add", "default", "via", server_v4}), "route v4");
    must(testkit::run({"ip", "-n", client.name(), "-6", "route", "add", "default", "via", server_v6}),
         "route v6");
}

// Gives one line for each table, and an empty string when there is none.
std::string Topology::client_tables() const {
    auto r = client.run({"nft", "list", "tables", "inet"});
    return r.out;
}

}  // namespace kavrel::ks_test
