#pragma once

#include <expected>
#include <string_view>

#include "kavrel/json/writer.hpp"
#include "kavrel/model/proxy.hpp"
#include "kavrel/singbox/build_error.hpp"

namespace kavrel::singbox {

// One built engine object: an outbound, or an endpoint (WireGuard).
struct Node {
    enum class Kind { Outbound, Endpoint };
    Kind kind = Kind::Outbound;
    json::Doc value = json::Doc::object();

    // Sets the key, replacing an earlier value; a value that is not an object is left alone.
    void insert(std::string_view key, json::Doc v);
};

// The object that carries the proxy's traffic, tagged `tag`. Errors: EmptyTag, InvalidProxy.
std::expected<Node, BuildError> outbound(const model::Proxy& proxy, std::string_view tag);

json::Doc tls_json(const model::Tls& tls);
json::Doc transport_json(const model::Transport& transport);

}  // namespace kavrel::singbox
