// Reading of the proxy records. Unknown keys are skipped; a repeated key, a missing required key or a value
// of the wrong type fails the whole read. Errors from inside a tagged variant's body carry no position; the
// record holding the variant places them at the variant's end.
#include <array>

#include "kavrel/json/parse.hpp"
#include "kavrel/model/proxy_json.hpp"
#include "read_util.hpp"

namespace kavrel::model {

using json::Value;
using namespace detail;

namespace {

Result<std::optional<std::string>> opt_string(const Value& v) {
    return read_optional<std::string>(v, read_string);
}

Result<std::uint32_t> read_u32(const Value& v) {
    auto r = read_uint(v, 0xFFFFFFFFu, "u32");
    if (!r) return std::unexpected(std::move(r.error()));
    return static_cast<std::uint32_t>(*r);
}

Result<std::optional<std::uint32_t>> opt_u32(const Value& v) {
    return read_optional<std::uint32_t>(v, read_u32);
}

Result<std::vector<std::uint8_t>> read_bytes(const Value& v) {
    if (!v.is_array()) return fail_at(json::invalid_type(v, "a sequence"), v);
    std::vector<std::uint8_t> out;
    for (const auto& e : v.array) {
        auto b = read_uint(e, 255, "u8");
        if (!b) return std::unexpected(std::move(b.error()));
        out.push_back(static_cast<std::uint8_t>(*b));
    }
    return out;
}

// Stores a read value into a field, or passes the error on.
template <class T, class R>
Status put(T& field, R&& r) {
    if (!r) return std::unexpected(std::move(r.error()));
    field = std::move(*r);
    return {};
}

Result<std::optional<Tls>> opt_tls(const Value& v) {
    return read_optional<Tls>(v, read_tls);
}

Result<std::optional<Transport>> opt_transport(const Value& v) {
    return read_optional<Transport>(v, read_transport);
}

// The tag: a name of the table, or an index into it.
Result<std::size_t> read_tag(const Value& v, std::span<const std::string_view> tags,
                             std::string_view index_text) {
    if (v.is_string()) {
        for (std::size_t i = 0; i < tags.size(); ++i)
            if (tags[i] == v.text) return i;
        return fail_at(json::unknown_variant(v.text, tags), v);
    }
    if (v.type == json::Type::Uint) {
        if (v.uinteger < tags.size()) return static_cast<std::size_t>(v.uinteger);
        return fail_at(json::invalid_value(v, index_text), v);
    }
    return fail_at(json::invalid_type(v, "variant identifier"), v);
}

// Finds the tag of an internally tagged object or array; the body is read by `body` afterwards.
template <class T, class Body>
Result<T> read_tagged(const Value& v, std::span<const std::string_view> tags, std::string_view expecting,
                      std::string_view index_text, Body&& body) {
    std::optional<std::size_t> tag;
    if (v.is_object()) {
        for (const auto& m : v.object) {
            if (m.key != "type") continue;
            if (tag) return std::unexpected(std::move(json::duplicate_field("type").at(m.key_end)));
            auto t = read_tag(m.value, tags, index_text);
            if (!t) return std::unexpected(std::move(t.error()));
            tag = *t;
        }
        if (!tag) return fail_at(json::missing_field("type"), v);
    } else if (v.is_array()) {
        if (v.array.empty()) return fail_at(json::missing_field("type"), v);
        auto t = read_tag(v.array[0], tags, index_text);
        if (!t) return std::unexpected(std::move(t.error()));
        tag = *t;
    } else {
        return fail_at(json::invalid_type(v, expecting), v);
    }
    auto r = body(*tag, v, v.is_array() ? 1 : 0);
    if (!r) r.error().pos = {};
    return r;
}

template <class T>
Result<T> read_alt(const Value& v, std::size_t skip, const Shape& shape,
                   const std::function<Status(T&, std::size_t, const Value&)>& set) {
    T out{};
    auto r = read_record(
        v, shape, [&](std::size_t i, const Value& f) { return set(out, i, f); }, skip);
    if (!r) return std::unexpected(std::move(r.error()));
    return out;
}

namespace names {
constexpr std::array<std::string_view, 4> kProxy = {"name", "server", "port", "protocol"};
constexpr std::array<std::string_view, 5> kTls = {"server_name", "insecure", "alpn", "fingerprint",
                                                  "reality"};
constexpr std::array<std::string_view, 2> kReality = {"public_key", "short_id"};
constexpr std::array<std::string_view, 3> kHttp = {"username", "password", "tls"};
constexpr std::array<std::string_view, 2> kSocks5 = {"username", "password"};
constexpr std::array<std::string_view, 4> kShadowsocks = {"method", "password", "plugin", "plugin_opts"};
constexpr std::array<std::string_view, 5> kVmess = {"uuid", "alter_id", "security", "transport", "tls"};
constexpr std::array<std::string_view, 4> kVless = {"uuid", "flow", "transport", "tls"};
constexpr std::array<std::string_view, 3> kTrojan = {"password", "transport", "tls"};
constexpr std::array<std::string_view, 6> kHysteria2 = {"password", "obfs",      "obfs_password",
                                                        "up_mbps",  "down_mbps", "tls"};
constexpr std::array<std::string_view, 5> kTuic = {"uuid", "password", "congestion_control", "udp_relay_mode",
                                                   "tls"};
constexpr std::array<std::string_view, 6> kWireGuard = {
    "private_key", "peer_public_key", "pre_shared_key", "local_address", "mtu", "reserved"};
constexpr std::array<std::string_view, 2> kWs = {"path", "host"};
constexpr std::array<std::string_view, 1> kGrpc = {"service_name"};
constexpr std::array<std::string_view, 2> kHttpTransport = {"path", "host"};
}  // namespace names

Result<Protocol> protocol_body(std::size_t tag, const Value& v, std::size_t skip) {
    using namespace protocol;
    auto wrap = [](auto r) -> Result<Protocol> {
        if (!r) return std::unexpected(std::move(r.error()));
        return Protocol(std::move(*r));
    };
    switch (tag) {
        case 0:
            return wrap(read_alt<Http>(v, skip, {"struct variant Protocol::Http", names::kHttp, 0},
                                       [](Http& o, std::size_t i, const Value& f) -> Status {
                                           switch (i) {
                                               case 0:
                                                   return put(o.username, opt_string(f));
                                               case 1:
                                                   return put(o.password, opt_string(f));
                                               default:
                                                   return put(o.tls, opt_tls(f));
                                           }
                                       }));
        case 1:
            return wrap(read_alt<Socks5>(v, skip, {"struct variant Protocol::Socks5", names::kSocks5, 0},
                                         [](Socks5& o, std::size_t i, const Value& f) -> Status {
                                             if (i == 0) return put(o.username, opt_string(f));
                                             return put(o.password, opt_string(f));
                                         }));
        case 2:
            return wrap(read_alt<Shadowsocks>(
                v, skip, {"struct variant Protocol::Shadowsocks", names::kShadowsocks, 0b0011},
                [](Shadowsocks& o, std::size_t i, const Value& f) -> Status {
                    switch (i) {
                        case 0:
                            return put(o.method, read_string(f));
                        case 1:
                            return put(o.password, read_string(f));
                        case 2:
                            return put(o.plugin, opt_string(f));
                        default:
                            return put(o.plugin_opts, opt_string(f));
                    }
                }));
        case 3:
            return wrap(read_alt<Vmess>(v, skip, {"struct variant Protocol::Vmess", names::kVmess, 0b00111},
                                        [](Vmess& o, std::size_t i, const Value& f) -> Status {
                                            switch (i) {
                                                case 0:
                                                    return put(o.uuid, read_string(f));
                                                case 1:
                                                    return put(o.alter_id, read_u32(f));
                                                case 2:
                                                    return put(o.security, read_string(f));
                                                case 3:
                                                    return put(o.transport, opt_transport(f));
                                                default:
                                                    return put(o.tls, opt_tls(f));
                                            }
                                        }));
        case 4:
            return wrap(read_alt<Vless>(v, skip, {"struct variant Protocol::Vless", names::kVless, 0b0001},
                                        [](Vless& o, std::size_t i, const Value& f) -> Status {
                                            switch (i) {
                                                case 0:
                                                    return put(o.uuid, read_string(f));
                                                case 1:
                                                    return put(o.flow, opt_string(f));
                                                case 2:
                                                    return put(o.transport, opt_transport(f));
                                                default:
                                                    return put(o.tls, opt_tls(f));
                                            }
                                        }));
        case 5:
            return wrap(read_alt<Trojan>(v, skip, {"struct variant Protocol::Trojan", names::kTrojan, 0b001},
                                         [](Trojan& o, std::size_t i, const Value& f) -> Status {
                                             switch (i) {
                                                 case 0:
                                                     return put(o.password, read_string(f));
                                                 case 1:
                                                     return put(o.transport, opt_transport(f));
                                                 default:
                                                     return put(o.tls, opt_tls(f));
                                             }
                                         }));
        case 6:
            return wrap(read_alt<Hysteria2>(
                v, skip, {"struct variant Protocol::Hysteria2", names::kHysteria2, 0b100001},
                [](Hysteria2& o, std::size_t i, const Value& f) -> Status {
                    switch (i) {
                        case 0:
                            return put(o.password, read_string(f));
                        case 1:
                            return put(o.obfs, opt_string(f));
                        case 2:
                            return put(o.obfs_password, opt_string(f));
                        case 3:
                            return put(o.up_mbps, opt_u32(f));
                        case 4:
                            return put(o.down_mbps, opt_u32(f));
                        default:
                            return put(o.tls, read_tls(f));
                    }
                }));
        case 7:
            return wrap(read_alt<Tuic>(v, skip, {"struct variant Protocol::Tuic", names::kTuic, 0b10011},
                                       [](Tuic& o, std::size_t i, const Value& f) -> Status {
                                           switch (i) {
                                               case 0:
                                                   return put(o.uuid, read_string(f));
                                               case 1:
                                                   return put(o.password, read_string(f));
                                               case 2:
                                                   return put(o.congestion_control, opt_string(f));
                                               case 3:
                                                   return put(o.udp_relay_mode, opt_string(f));
                                               default:
                                                   return put(o.tls, read_tls(f));
                                           }
                                       }));
        default:
            return wrap(read_alt<WireGuard>(
                v, skip, {"struct variant Protocol::WireGuard", names::kWireGuard, 0b001011},
                [](WireGuard& o, std::size_t i, const Value& f) -> Status {
                    switch (i) {
                        case 0:
                            return put(o.private_key, read_string(f));
                        case 1:
                            return put(o.peer_public_key, read_string(f));
                        case 2:
                            return put(o.pre_shared_key, opt_string(f));
                        case 3:
                            return put(o.local_address, read_string_list(f));
                        case 4:
                            return put(o.mtu, opt_u32(f));
                        default:
                            return put(o.reserved, read_optional<std::vector<std::uint8_t>>(f, read_bytes));
                    }
                }));
    }
}

Result<Transport> transport_body(std::size_t tag, const Value& v, std::size_t skip) {
    using namespace transport;
    auto wrap = [](auto r) -> Result<Transport> {
        if (!r) return std::unexpected(std::move(r.error()));
        return Transport(std::move(*r));
    };
    switch (tag) {
        case 0:
            return wrap(read_alt<Ws>(v, skip, {"struct variant Transport::Ws", names::kWs, 0},
                                     [](Ws& o, std::size_t i, const Value& f) -> Status {
                                         if (i == 0) return put(o.path, opt_string(f));
                                         return put(o.host, opt_string(f));
                                     }));
        case 1:
            return wrap(read_alt<Grpc>(v, skip, {"struct variant Transport::Grpc", names::kGrpc, 0},
                                       [](Grpc& o, std::size_t, const Value& f) -> Status {
                                           return put(o.service_name, opt_string(f));
                                       }));
        case 2:
            return wrap(read_alt<Http>(v, skip,
                                       {"struct variant Transport::Http", names::kHttpTransport, 0b10},
                                       [](Http& o, std::size_t i, const Value& f) -> Status {
                                           if (i == 0) return put(o.path, opt_string(f));
                                           return put(o.host, read_string_list(f));
                                       }));
        default:
            return wrap(read_alt<HttpUpgrade>(v, skip,
                                              {"struct variant Transport::HttpUpgrade", names::kWs, 0},
                                              [](HttpUpgrade& o, std::size_t i, const Value& f) -> Status {
                                                  if (i == 0) return put(o.path, opt_string(f));
                                                  return put(o.host, opt_string(f));
                                              }));
    }
}

}  // namespace

std::expected<Reality, json::Error> read_reality(const Value& v) {
    Reality out;
    auto r = read_record(v, {"struct Reality", names::kReality, 0b01},
                         [&](std::size_t i, const Value& f) -> Status {
                             if (i == 0) return put(out.public_key, read_string(f));
                             return put(out.short_id, opt_string(f));
                         });
    if (!r) return std::unexpected(std::move(r.error()));
    return out;
}

std::expected<Tls, json::Error> read_tls(const Value& v) {
    Tls out;
    auto r =
        read_record(v, {"struct Tls", names::kTls, 0b00110}, [&](std::size_t i, const Value& f) -> Status {
            switch (i) {
                case 0:
                    return put(out.server_name, opt_string(f));
                case 1:
                    return put(out.insecure, read_bool(f));
                case 2:
                    return put(out.alpn, read_string_list(f));
                case 3:
                    return put(out.fingerprint, opt_string(f));
                default:
                    return put(out.reality, read_optional<Reality>(f, read_reality));
            }
        });
    if (!r) return std::unexpected(std::move(r.error()));
    return out;
}

std::expected<Transport, json::Error> read_transport(const Value& v) {
    return read_tagged<Transport>(v, kTransportTags, "internally tagged enum Transport",
                                  "variant index 0 <= i < 4", transport_body);
}

std::expected<Protocol, json::Error> read_protocol(const Value& v) {
    return read_tagged<Protocol>(v, kProtocolTags, "internally tagged enum Protocol",
                                 "variant index 0 <= i < 9", protocol_body);
}

std::expected<Proxy, json::Error> read_proxy(const Value& v) {
    Proxy out;
    auto r =
        read_record(v, {"struct Proxy", names::kProxy, 0b1111}, [&](std::size_t i, const Value& f) -> Status {
            switch (i) {
                case 0:
                    return put(out.name, read_string(f));
                case 1:
                    return put(out.server, read_string(f));
                case 2: {
                    auto port = read_uint(f, 0xFFFF, "u16");
                    if (!port) return std::unexpected(std::move(port.error()));
                    out.port = static_cast<std::uint16_t>(*port);
                    return {};
                }
                default:
                    return put(out.protocol, read_protocol(f));
            }
        });
    if (!r) return std::unexpected(std::move(r.error()));
    return out;
}

std::expected<Proxy, json::Error> parse_proxy(std::string_view text) {
    auto v = json::parse(text);
    if (!v) return std::unexpected(std::move(v.error()));
    return read_proxy(*v);
}

std::expected<Protocol, json::Error> parse_protocol(std::string_view text) {
    auto v = json::parse(text);
    if (!v) return std::unexpected(std::move(v.error()));
    return read_protocol(*v);
}

}  // namespace kavrel::model
