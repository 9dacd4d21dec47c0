/*
 * Maps proxy structs to and from JSON through compile-time tables instead of hand-written code per
 * record. Each table row, built by field, pairs a key with two function pointers that read or
 * write one member through the read_value and write_value overload for its type. Keys derives the
 * name list and required mask that read_record needs, and kTags collects the variant tags by
 * index. read_fields fills a fresh struct through the rows, and write_fields walks the same rows
 * to emit it. Nested records come back into these templates through the overloads for their types.
 */
#pragma once

// One table per proxy record: each JSON key beside the member it fills, in declaration order. The reader and
// the writer both walk these tables, so a key can never drift from its field. The order is the written key
// order and the order of the array form; the compact text of a protocol feeds the stored dedupe hash, so a
// table is never reordered.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "kavrel/json/writer.hpp"
#include "kavrel/model/proxy.hpp"
#include "read_util.hpp"

namespace kavrel::model::detail {

// Reading one value into a member, chosen by the member's type (defined with the reader).
Status read_value(std::string& out, const json::Value& v);
Status read_value(Indirect<std::string>& out, const json::Value& v);
Status read_value(std::optional<std::string>& out, const json::Value& v);
Status read_value(Boxed<std::string>& out, const json::Value& v);
Status read_value(bool& out, const json::Value& v);
Status read_value(std::uint16_t& out, const json::Value& v);
Status read_value(std::uint32_t& out, const json::Value& v);
Status read_value(std::optional<std::uint32_t>& out, const json::Value& v);
Status read_value(std::vector<std::string>& out, const json::Value& v);
Status read_value(Boxed<std::vector<std::uint8_t>>& out, const json::Value& v);
Status read_value(std::optional<Reality>& out, const json::Value& v);
Status read_value(Boxed<Tls>& out, const json::Value& v);
Status read_value(Indirect<Tls>& out, const json::Value& v);
Status read_value(Boxed<Transport>& out, const json::Value& v);
Status read_value(Protocol& out, const json::Value& v);

// Writing one member's value; an absent value is null (defined with the writer).
void write_value(json::Writer& w, const std::string& v);
void write_value(json::Writer& w, const Indirect<std::string>& v);
void write_value(json::Writer& w, const std::optional<std::string>& v);
void write_value(json::Writer& w, const Boxed<std::string>& v);
void write_value(json::Writer& w, bool v);
void write_value(json::Writer& w, std::uint16_t v);
void write_value(json::Writer& w, std::uint32_t v);
void write_value(json::Writer& w, const std::optional<std::uint32_t>& v);
void write_value(json::Writer& w, const std::vector<std::string>& v);
void write_value(json::Writer& w, const Boxed<std::vector<std::uint8_t>>& v);
void write_value(json::Writer& w, const std::optional<Reality>& v);
void write_value(json::Writer& w, const Boxed<Tls>& v);
void write_value(json::Writer& w, const Indirect<Tls>& v);
void write_value(json::Writer& w, const Boxed<Transport>& v);
void write_value(json::Writer& w, const Protocol& v);

// One row of a record's table. The member's type is hidden behind the two function pointers, so
// rows for strings, numbers and nested records share one type and fit in one array.
template <class T>
struct Field {
    std::string_view name;
    // Becomes the key's bit in Keys<T>::required, which matters only for the object form. In the
    // array form the field's position decides.
    bool required;  // every member that can hold no value may be left out
    Status (*read)(T&, const json::Value&);
    void (*write)(json::Writer&, const T&);
};

// Splits a pointer-to-member type into its class and member type. The general template stays
// undefined, so passing something that is not a member pointer fails to compile.
template <class>
struct MemberOf;
template <class C, class M>
struct MemberOf<M C::*> {
    using Owner = C;
    using Type = M;
};

// Decides from the member's type alone whether a key may be missing. Indirect is not listed, so an
// Indirect<Tls> must be given while a Boxed<Tls> may be left out. A plain vector or bool is
// required too, even if it would have a natural default.
template <class>
inline constexpr bool kMayBeAbsent = false;
template <class T>
inline constexpr bool kMayBeAbsent<std::optional<T>> = true;
template <class T>
inline constexpr bool kMayBeAbsent<Boxed<T>> = true;

// The field whose JSON key is `name` and whose value lives in `Member`.
template <auto Member>
constexpr Field<typename MemberOf<decltype(Member)>::Owner> field(std::string_view name) {
    using Info = MemberOf<decltype(Member)>;
    using Owner = typename Info::Owner;
    // Member is a template argument, so the lambdas capture nothing and can turn into plain
    // function pointers. A new member type needs both a read_value and a write_value overload
    // declared above this point, since the calls here are resolved by that type.
    return {name, !kMayBeAbsent<typename Info::Type>,
            [](Owner& o, const json::Value& v) { return read_value(o.*Member, v); },
            [](json::Writer& w, const Owner& o) { write_value(w, o.*Member); }};
}

// The table of each record: the text naming it in errors, its fields, and for a variant's alternative its
// "type" tag.
template <class T>
struct Record;

// Has no tag because it is not a variant alternative; it is reached through Tls::reality.
template <>
struct Record<Reality> {
    static constexpr std::string_view expecting = "struct Reality";
    static constexpr std::array fields{
        field<&Reality::public_key>("public_key"),
        field<&Reality::short_id>("short_id"),
    };
};

// A nested record shared by the protocols that have a tls key, so a change to its rows alters the
// written text of each protocol that carries one.
template <>
struct Record<Tls> {
    static constexpr std::string_view expecting = "struct Tls";
    static constexpr std::array fields{
        field<&Tls::server_name>("server_name"), field<&Tls::insecure>("insecure"), field<&Tls::alpn>("alpn"),
        field<&Tls::fingerprint>("fingerprint"), field<&Tls::reality>("reality"),
    };
};

// The tag sits apart from the fields and is not a row, so the first row is index 0 even when an
// array form starts with the tag.
template <>
struct Record<transport::Ws> {
    static constexpr std::string_view tag = "ws";
    static constexpr std::string_view expecting = "struct variant Transport::Ws";
    static constexpr std::array fields{
        field<&transport::Ws::path>("path"),
        field<&transport::Ws::host>("host"),
    };
};

template <>
struct Record<transport::Grpc> {
    static constexpr std::string_view tag = "grpc";
    static constexpr std::string_view expecting = "struct variant Transport::Grpc";
    static constexpr std::array fields{
        field<&transport::Grpc::service_name>("service_name"),
    };
};

// Shares the tag "http" with protocol::Http. They do not clash, because kTags is built separately
// for each variant.
template <>
struct Record<transport::Http> {
    static constexpr std::string_view tag = "http";
    static constexpr std::string_view expecting = "struct variant Transport::Http";
    static constexpr std::array fields{
        field<&transport::Http::path>("path"),
        field<&transport::Http::host>("host"),
    };
};

// Has the same keys as the Ws and Http transports, so only the tag tells the three apart in the
// written text.
template <>
struct Record<transport::HttpUpgrade> {
    static constexpr std::string_view tag = "http_upgrade";
    static constexpr std::string_view expecting = "struct variant Transport::HttpUpgrade";
    static constexpr std::array fields{
        field<&transport::HttpUpgrade::path>("path"),
        field<&transport::HttpUpgrade::host>("host"),
    };
};

// The proxy protocol, not the transport of the same name; the expecting text keeps the two apart
// in errors.
template <>
struct Record<protocol::Http> {
    static constexpr std::string_view tag = "http";
    static constexpr std::string_view expecting = "struct variant Protocol::Http";
    static constexpr std::array fields{
        field<&protocol::Http::username>("username"),
        field<&protocol::Http::password>("password"),
        field<&protocol::Http::tls>("tls"),
    };
};

template <>
struct Record<protocol::Socks5> {
    static constexpr std::string_view tag = "socks5";
    static constexpr std::string_view expecting = "struct variant Protocol::Socks5";
    static constexpr std::array fields{
        field<&protocol::Socks5::username>("username"),
        field<&protocol::Socks5::password>("password"),
    };
};

// The plugin and its options are independent rows, and nothing in the table requires one when the
// other is given.
template <>
struct Record<protocol::Shadowsocks> {
    static constexpr std::string_view tag = "shadowsocks";
    static constexpr std::string_view expecting = "struct variant Protocol::Shadowsocks";
    static constexpr std::array fields{
        field<&protocol::Shadowsocks::method>("method"),
        field<&protocol::Shadowsocks::password>("password"),
        field<&protocol::Shadowsocks::plugin>("plugin"),
        field<&protocol::Shadowsocks::plugin_opts>("plugin_opts"),
    };
};

// Row order gives the array positions: with one leading tag skipped, uuid is element 1, alter_id
// element 2 and tls element 5.
template <>
struct Record<protocol::Vmess> {
    static constexpr std::string_view tag = "vmess";
    static constexpr std::string_view expecting = "struct variant Protocol::Vmess";
    static constexpr std::array fields{
        field<&protocol::Vmess::uuid>("uuid"),         field<&protocol::Vmess::alter_id>("alter_id"),
        field<&protocol::Vmess::security>("security"), field<&protocol::Vmess::transport>("transport"),
        field<&protocol::Vmess::tls>("tls"),
    };
};

// Differs from Vmess in having flow in place of alter_id and security, so transport is row 2 here
// and row 3 there.
template <>
struct Record<protocol::Vless> {
    static constexpr std::string_view tag = "vless";
    static constexpr std::string_view expecting = "struct variant Protocol::Vless";
    static constexpr std::array fields{
        field<&protocol::Vless::uuid>("uuid"),
        field<&protocol::Vless::flow>("flow"),
        field<&protocol::Vless::transport>("transport"),
        field<&protocol::Vless::tls>("tls"),
    };
};

template <>
struct Record<protocol::Trojan> {
    static constexpr std::string_view tag = "trojan";
    static constexpr std::string_view expecting = "struct variant Protocol::Trojan";
    static constexpr std::array fields{
        field<&protocol::Trojan::password>("password"),
        field<&protocol::Trojan::transport>("transport"),
        field<&protocol::Trojan::tls>("tls"),
    };
};

// The obfs and speed keys sit between password and tls, and that place is part of the written
// text.
template <>
struct Record<protocol::Hysteria2> {
    static constexpr std::string_view tag = "hysteria2";
    static constexpr std::string_view expecting = "struct variant Protocol::Hysteria2";
    static constexpr std::array fields{
        field<&protocol::Hysteria2::password>("password"),
        field<&protocol::Hysteria2::obfs>("obfs"),
        field<&protocol::Hysteria2::obfs_password>("obfs_password"),
        field<&protocol::Hysteria2::up_mbps>("up_mbps"),
        field<&protocol::Hysteria2::down_mbps>("down_mbps"),
        field<&protocol::Hysteria2::tls>("tls"),
    };
};

// Carries both a uuid and a password, and has no transport row.
template <>
struct Record<protocol::Tuic> {
    static constexpr std::string_view tag = "tuic";
    static constexpr std::string_view expecting = "struct variant Protocol::Tuic";
    static constexpr std::array fields{
        field<&protocol::Tuic::uuid>("uuid"),
        field<&protocol::Tuic::password>("password"),
        field<&protocol::Tuic::congestion_control>("congestion_control"),
        field<&protocol::Tuic::udp_relay_mode>("udp_relay_mode"),
        field<&protocol::Tuic::tls>("tls"),
    };
};

// The tag is spelled with an underscore, "wire_guard", unlike the expecting text. Input and
// written text must both use that spelling.
template <>
struct Record<protocol::WireGuard> {
    static constexpr std::string_view tag = "wire_guard";
    static constexpr std::string_view expecting = "struct variant Protocol::WireGuard";
    static constexpr std::array fields{
        field<&protocol::WireGuard::private_key>("private_key"),
        field<&protocol::WireGuard::peer_public_key>("peer_public_key"),
        field<&protocol::WireGuard::pre_shared_key>("pre_shared_key"),
        field<&protocol::WireGuard::local_address>("local_address"),
        field<&protocol::WireGuard::mtu>("mtu"),
        field<&protocol::WireGuard::reserved>("reserved"),
    };
};

// The protocol is written as a nested object under its own key, so its "type" tag and fields do
// not mix with name, server and port.
template <>
struct Record<Proxy> {
    static constexpr std::string_view expecting = "struct Proxy";
    static constexpr std::array fields{
        field<&Proxy::name>("name"),
        field<&Proxy::server>("server"),
        field<&Proxy::port>("port"),
        field<&Proxy::protocol>("protocol"),
    };
};

// The keys and the required ones of a record, as the shared object and array reader takes them.
template <class T>
struct Keys {
    static constexpr auto& fields = Record<T>::fields;
    // Built once at compile time with static storage, because Shape holds only a span over it and
    // does not own the names.
    static constexpr auto names = [] {
        std::array<std::string_view, fields.size()> out{};
        for (std::size_t i = 0; i < fields.size(); ++i) out[i] = fields[i].name;
        return out;
    }();
    // Bit i stands for row i, the same numbering read_record uses for its seen mask. A table whose
    // rows 0 and 2 are required gives binary 101, that is 5.
    static constexpr std::uint32_t required = [] {
        // A 33rd row would have no bit in the 32-bit mask, so the build stops here.
        static_assert(fields.size() <= 32);
        std::uint32_t mask = 0;
        for (std::size_t i = 0; i < fields.size(); ++i)
            if (fields[i].required) mask |= 1u << i;
        return mask;
    }();
};

// The "type" tags of a variant's alternatives, in the variant's order.
template <class V>
inline constexpr auto kTags = []<std::size_t... I>(std::index_sequence<I...>) {
    // Expands in the variant's own order, so index() of a value selects its tag. An alternative
    // whose Record has no tag fails to compile.
    return std::array<std::string_view, sizeof...(I)>{Record<std::variant_alternative_t<I, V>>::tag...};
}(std::make_index_sequence<std::variant_size_v<V>>{});

// Reads a record from its object or array form; `skip` leading array elements are not fields (a tag).
template <class T>
Result<T> read_fields(const json::Value& v, std::size_t skip = 0) {
    // Starts from the default-built record, so an optional key missing from an object leaves its
    // member as T{} set it.
    T out{};
    // The last two Shape members keep their defaults: unknown keys are skipped and short arrays
    // fail. Skipping is what lets a variant's object pass, since its "type" key is not in the
    // table. The lambda refers to the local out, which is dropped if any field fails.
    auto r = read_record(
        v, {Record<T>::expecting, Keys<T>::names, Keys<T>::required},
        [&](std::size_t i, const json::Value& f) { return Record<T>::fields[i].read(out, f); }, skip);
    if (!r) return std::unexpected(std::move(r.error()));
    return out;
}

// Writes every field's key and value, in table order.
template <class T>
void write_fields(json::Writer& w, const T& o) {
    // The caller opens and closes the object, which leaves room for a tag before the first field.
    // A key is written even when its value is absent.
    for (const auto& f : Record<T>::fields) {
        w.key(f.name);
        f.write(w, o);
    }
}

}  // namespace kavrel::model::detail
