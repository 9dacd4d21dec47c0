// Reading and writing of proxy records: exact canonical texts and exact error texts with their positions.
#include <gtest/gtest.h>

#include <algorithm>

#include "kavrel/json/parse.hpp"
#include "kavrel/model/proxy_json.hpp"

namespace kavrel::model {
namespace {

// The canonical text of what was read, or "error: " and the error text.
std::string read_proxy_text(std::string_view in) {
    auto p = parse_proxy(in);
    // The prefix keeps the two outcomes apart in one string: a canonical record starts with a
    // brace, so an error can't be mistaken for a successful read.
    if (!p) return "error: " + p.error().text();
    // Writes the parsed value instead of returning the input, so the tables check the reader and
    // the writer together: skipped keys vanish, missing optionals appear as null and the fields
    // take their canonical order.
    return to_json(*p);
}

// The same for a protocol that stands alone. The separate entry matters because a fault inside the
// body is reported differently here than inside a whole proxy record.
std::string read_protocol_text(std::string_view in) {
    auto p = parse_protocol(in);
    if (!p) return "error: " + p.error().text();
    return to_json(*p);
}

// Shared by both tables below. The name ends up in the test's name, so within one table it must be
// unique and hold just letters, digits and underscores.
struct Case {
    const char* name;
    const char* input;
    // Either canonical JSON or the full error text behind its prefix, compared character by
    // character, so changing a word or a column in an error breaks the row.
    const char* expected;
};

// Lets GoogleTest show the row's name in place of the three pointers, and has to share the
// namespace of Case to be found.
void PrintTo(const Case& c, std::ostream* os) {
    *os << c.name;
}

class ProxyReading : public testing::TestWithParam<Case> {};

TEST_P(ProxyReading, GivesCanonicalTextOrExactError) {
    // The left side is a std::string, so the comparison with the C string is by content. The input
    // is added to the message because the row's name alone doesn't show which column an error
    // points to.
    EXPECT_EQ(read_proxy_text(GetParam().input), GetParam().expected) << GetParam().input;
}

// The one canonical form that several different inputs must reach: the minimal record, the
// reordered and spaced one, those with foreign or repeated unknown keys, and this text itself.
constexpr const char* http_plain =
    R"({"name":"a","server":"h","port":80,"protocol":{"type":"http","username":null,"password":null,"tls":null}})";

// Columns count from one and point to the last character read. In port_65536 the digits fill
// columns 33 to 37, so the error says 37; a missing field is noticed at the closing brace. Faults
// in the protocol's body surface where that object ends: in body_error_at_variant_end the bad 5 is
// at column 58, but the error names 75. Faults are met in input order, except that missing fields
// follow the record's order, server before port. In the array form optional values must be present
// too, so ["socks5",null] is one element short.
INSTANTIATE_TEST_SUITE_P(
    Cases, ProxyReading,
    testing::Values(
        Case{"minimal_http", R"({"name":"a","server":"h","port":80,"protocol":{"type":"http"}})", http_plain},
        Case{
            "spaced_and_reordered",
            "{ \"protocol\" : { \"type\" : \"http\" } ,\n \"port\": 80, \"server\": \"h\", \"name\": \"a\" }",
            http_plain},
        Case{"canonical_reads_back_unchanged", http_plain, http_plain},
        Case{
            "unknown_keys_skipped_everywhere",
            R"({"x":{"deep":[1,{"y":null}]},"name":"n","server":"s","port":443,)"
            R"("protocol":{"udp":true,"uuid":"u","type":"vmess","alter_id":0,"security":"auto",)"
            R"("tls":{"insecure":true,"alpn":[],"junk":1},"transport":{"type":"ws","early":1}}})",
            R"({"name":"n","server":"s","port":443,"protocol":{"type":"vmess","uuid":"u","alter_id":0,)"
            R"("security":"auto","transport":{"type":"ws","path":null,"host":null},"tls":{"server_name":null,)"
            R"("insecure":true,"alpn":[],"fingerprint":null,"reality":null}}})"},
        Case{"foreign_field_in_http_ignored",
             R"({"name":"a","server":"h","port":80,"protocol":{"uuid":"x","type":"http"}})", http_plain},
        Case{"unknown_key_repeated_is_no_duplicate",
             R"({"z":1,"z":2,"name":"a","server":"h","port":80,"protocol":{"type":"http"}})", http_plain},
        Case{
            "tag_index_3_is_vmess",
            R"({"name":"a","server":"h","port":1,"protocol":{"type":3,"uuid":"u","alter_id":4294967295,"security":""}})",
            R"({"name":"a","server":"h","port":1,"protocol":{"type":"vmess","uuid":"u","alter_id":4294967295,)"
            R"("security":"","transport":null,"tls":null}})"},
        Case{
            "port_zero", R"({"name":"a","server":"h","port":0,"protocol":{"type":"socks5"}})",
            R"({"name":"a","server":"h","port":0,"protocol":{"type":"socks5","username":null,"password":null}})"},
        Case{"port_65536", R"({"name":"a","server":"h","port":65536,"protocol":{"type":"socks5"}})",
             "error: invalid value: integer `65536`, expected u16 at line 1 column 37"},
        Case{"port_negative", R"({"name":"a","server":"h","port":-1,"protocol":{"type":"socks5"}})",
             "error: invalid value: integer `-1`, expected u16 at line 1 column 34"},
        Case{"port_fraction", R"({"name":"a","server":"h","port":80.0,"protocol":{"type":"socks5"}})",
             "error: invalid type: floating point `80.0`, expected u16 at line 1 column 36"},
        Case{"port_as_string", R"({"name":"a","server":"h","port":"80","protocol":{"type":"socks5"}})",
             "error: invalid type: string \"***\", expected u16 at line 1 column 36"},
        Case{"name_null", R"({"name":null,"server":"h","port":1,"protocol":{"type":"socks5"}})",
             "error: invalid type: null, expected a string at line 1 column 12"},
        Case{"name_twice", R"({"name":"a","name":"b","server":"h","port":1,"protocol":{"type":"socks5"}})",
             "error: duplicate field `name` at line 1 column 18"},
        Case{"first_bad_value_in_input_order",
             R"({"port":-5,"name":7,"server":"h","protocol":{"type":"socks5"}})",
             "error: invalid value: integer `-5`, expected u16 at line 1 column 10"},
        Case{"missing_server_and_port", R"({"name":"a","protocol":{"type":"socks5"}})",
             "error: missing field `server` at line 1 column 41"},
        Case{"missing_protocol", R"({"name":"a","server":"h","port":1})",
             "error: missing field `protocol` at line 1 column 34"},
        Case{"not_an_object", "5",
             "error: invalid type: integer `5`, expected struct Proxy at line 1 column 1"},
        Case{"string_record", "\"x\"",
             "error: invalid type: string \"***\", expected struct Proxy at line 1 column 3"},
        Case{"syntax_error", R"({"name":)", "error: EOF while parsing a value at line 1 column 8"},
        Case{"protocol_null", R"({"name":"a","server":"h","port":1,"protocol":null})",
             "error: invalid type: null, expected internally tagged enum Protocol at line 1 column 49"},
        Case{"unknown_tag_at_tag_end", R"({"name":"a","server":"h","port":1,"protocol":{"type":"HTTP"}})",
             "error: unknown variant `HTTP`, expected one of `http`, `socks5`, `shadowsocks`, `vmess`, "
             "`vless`, "
             "`trojan`, `hysteria2`, `tuic`, `wire_guard` at line 1 column 59"},
        Case{"body_error_at_variant_end",
             R"({"name":"a","server":"h","port":1,"protocol":{"username":5,"type":"socks5"},"x":1})",
             "error: invalid type: integer `5`, expected a string at line 1 column 75"},
        Case{"nested_body_error_at_variant_end",
             "{\"name\":\"a\",\"server\":\"h\",\"port\":1,\"protocol\":{\"type\":\"trojan\",\"password\":"
             "\"p\",\n"
             "\"transport\":{\"type\":\"bogus\"}}}",
             "error: unknown variant `bogus`, expected one of `ws`, `grpc`, `http`, `http_upgrade` at line 2 "
             "column 29"},
        Case{
            "hysteria2_tls_null_in_proxy",
            R"({"name":"a","server":"h","port":1,"protocol":{"type":"hysteria2","password":"p","tls":null}})",
            "error: invalid type: null, expected struct Tls at line 1 column 91"},
        Case{
            "array_form", R"(["n","s",1,["socks5",null,"pw"]])",
            R"({"name":"n","server":"s","port":1,"protocol":{"type":"socks5","username":null,"password":"pw"}})"},
        Case{"array_form_short", R"(["n","s",1])",
             "error: invalid length 3, expected struct Proxy with 4 elements at line 1 column 11"},
        Case{"array_form_long", R"(["n","s",1,["socks5",null,null],5])",
             "error: invalid length 5, expected 4 elements in sequence at line 1 column 34"},
        Case{"array_form_optional_must_be_present", R"(["n","s",1,["socks5",null]])",
             "error: invalid length 1, expected struct variant Protocol::Socks5 with 2 elements at line 1 "
             "column "
             "26"}),
    [](const auto& info) { return std::string(info.param.name); });

// A fixture of its own, although the parameter type is the same, because a GoogleTest suite is
// tied to one fixture and this table has to run through the other reading function.
class ProtocolReading : public testing::TestWithParam<Case> {};

// Whether a position appears depends on the kind of fault. Errors about the tag, such as an
// unknown, missing or repeated one, carry line and column, while errors in the fields after it
// carry none when the protocol is read alone. Within a proxy record the same body errors gain the
// position where the protocol object ends.
TEST_P(ProtocolReading, GivesCanonicalTextOrExactError) {
    EXPECT_EQ(read_protocol_text(GetParam().input), GetParam().expected) << GetParam().input;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ProtocolReading,
    testing::Values(
        Case{"http_plain", R"({"type":"http"})",
             R"({"type":"http","username":null,"password":null,"tls":null})"},
        Case{"http_tls_null_means_none", R"({"type":"http","tls":null})",
             R"({"type":"http","username":null,"password":null,"tls":null})"},
        Case{
            "tag_after_fields", R"({"password":"p","method":"aes-128-gcm","type":"shadowsocks"})",
            R"({"type":"shadowsocks","method":"aes-128-gcm","password":"p","plugin":null,"plugin_opts":null})"},
        Case{"tag_upper_case", R"({"type":"HTTP"})",
             "error: unknown variant `HTTP`, expected one of `http`, `socks5`, `shadowsocks`, `vmess`, "
             "`vless`, "
             "`trojan`, `hysteria2`, `tuic`, `wire_guard` at line 1 column 14"},
        Case{"tag_capitalised", R"({"type":"Http"})",
             "error: unknown variant `Http`, expected one of `http`, `socks5`, `shadowsocks`, `vmess`, "
             "`vless`, "
             "`trojan`, `hysteria2`, `tuic`, `wire_guard` at line 1 column 14"},
        Case{"tag_wireguard_without_underscore", R"({"type":"wireguard"})",
             "error: unknown variant `wireguard`, expected one of `http`, `socks5`, `shadowsocks`, `vmess`, "
             "`vless`, `trojan`, `hysteria2`, `tuic`, `wire_guard` at line 1 column 19"},
        Case{"wire_guard",
             R"({"type":"wire_guard","private_key":"k","peer_public_key":"p","local_address":[]})",
             R"({"type":"wire_guard","private_key":"k","peer_public_key":"p","pre_shared_key":null,)"
             R"("local_address":[],"mtu":null,"reserved":null})"},
        Case{
            "wire_guard_reserved_null",
            R"({"type":8,"private_key":"k","peer_public_key":"p","local_address":["10.0.0.2/32"],"reserved":null,"mtu":1420})",
            R"({"type":"wire_guard","private_key":"k","peer_public_key":"p","pre_shared_key":null,)"
            R"("local_address":["10.0.0.2/32"],"mtu":1420,"reserved":null})"},
        Case{"wire_guard_reserved_bytes",
             R"({"type":8,"private_key":"k","peer_public_key":"p","local_address":[],"reserved":[0,255,7]})",
             R"({"type":"wire_guard","private_key":"k","peer_public_key":"p","pre_shared_key":null,)"
             R"("local_address":[],"mtu":null,"reserved":[0,255,7]})"},
        Case{"reserved_256",
             R"({"type":8,"private_key":"k","peer_public_key":"p","local_address":[],"reserved":[1,256]})",
             "error: invalid value: integer `256`, expected u8"},
        Case{"reserved_as_string",
             R"({"type":8,"private_key":"k","peer_public_key":"p","local_address":[],"reserved":"AQID"})",
             "error: invalid type: string \"***\", expected a sequence"},
        Case{"local_address_required", R"({"type":8,"private_key":"k","peer_public_key":"p"})",
             "error: missing field `local_address`"},
        Case{"tag_index_9", R"({"type":9})",
             "error: invalid value: integer `9`, expected variant index 0 <= i < 9 at line 1 column 9"},
        Case{"tag_negative", R"({"type":-1})",
             "error: invalid type: integer `-1`, expected variant identifier at line 1 column 10"},
        Case{"tag_float", R"({"type":1.0})",
             "error: invalid type: floating point `1.0`, expected variant identifier at line 1 column 11"},
        Case{"tag_bool", R"({"type":true})",
             "error: invalid type: boolean `true`, expected variant identifier at line 1 column 12"},
        Case{"tag_missing", R"({"username":"u"})", "error: missing field `type` at line 1 column 16"},
        Case{"tag_twice", R"({"type":"http","type":"http"})",
             "error: duplicate field `type` at line 1 column 21"},
        Case{"tag_twice_before_body_error", R"({"username":5,"type":"http","type":"x"})",
             "error: duplicate field `type` at line 1 column 34"},
        Case{"unknown_tag_before_duplicate", R"({"type":"x","type":"http"})",
             "error: unknown variant `x`, expected one of `http`, `socks5`, `shadowsocks`, `vmess`, `vless`, "
             "`trojan`, `hysteria2`, `tuic`, `wire_guard` at line 1 column 11"},
        Case{"not_an_object", "[]", "error: missing field `type` at line 1 column 2"},
        Case{"string", "\"http\"",
             "error: invalid type: string \"***\", expected internally tagged enum Protocol at line 1 "
             "column 6"},
        Case{"body_field_twice", R"({"type":"socks5","username":"a","username":"b"})",
             "error: duplicate field `username`"},
        Case{"hysteria2_tls_null", R"({"type":"hysteria2","password":"p","tls":null})",
             "error: invalid type: null, expected struct Tls"},
        Case{"tuic_tls_null", R"({"type":"tuic","uuid":"u","password":"p","tls":null})",
             "error: invalid type: null, expected struct Tls"},
        Case{"tuic_tls_missing", R"({"type":"tuic","uuid":"u","password":"p"})",
             "error: missing field `tls`"},
        Case{"tls_without_alpn", R"({"type":"trojan","password":"p","tls":{"insecure":false}})",
             "error: missing field `alpn`"},
        Case{"tls_without_insecure_and_alpn", R"({"type":"trojan","password":"p","tls":{}})",
             "error: missing field `insecure`"},
        Case{"tls_empty_alpn", R"({"type":"trojan","password":"p","tls":{"alpn":[],"insecure":false}})",
             R"({"type":"trojan","password":"p","transport":null,"tls":{"server_name":null,"insecure":false,)"
             R"("alpn":[],"fingerprint":null,"reality":null}})"},
        Case{"insecure_null", R"({"type":"trojan","password":"p","tls":{"insecure":null,"alpn":[]}})",
             "error: invalid type: null, expected a boolean"},
        Case{"insecure_zero", R"({"type":"trojan","password":"p","tls":{"insecure":0,"alpn":[]}})",
             "error: invalid type: integer `0`, expected a boolean"},
        Case{"insecure_text", R"({"type":"trojan","password":"p","tls":{"insecure":"false","alpn":[]}})",
             "error: invalid type: string \"***\", expected a boolean"},
        Case{"tls_as_number", R"({"type":"vless","uuid":"u","tls":1})",
             "error: invalid type: integer `1`, expected struct Tls"},
        Case{
            "reality_needs_public_key",
            R"({"type":"vless","uuid":"u","tls":{"insecure":false,"alpn":["h2"],"reality":{"short_id":"ab"}}})",
            "error: missing field `public_key`"},
        Case{
            "vless_reality",
            R"({"type":"vless","uuid":"u","flow":"xtls-rprx-vision","tls":{"server_name":"sni","insecure":false,)"
            R"("alpn":["h2","http/1.1"],"fingerprint":"chrome","reality":{"public_key":"pk","short_id":"ab"}}})",
            R"({"type":"vless","uuid":"u","flow":"xtls-rprx-vision","transport":null,"tls":{"server_name":"sni",)"
            R"("insecure":false,"alpn":["h2","http/1.1"],"fingerprint":"chrome","reality":{"public_key":"pk",)"
            R"("short_id":"ab"}}})"},
        Case{"http_transport_needs_host", R"({"type":"vless","uuid":"u","transport":{"type":"http"}})",
             "error: missing field `host`"},
        Case{
            "http_transport_host_list", R"({"type":"vless","uuid":"u","transport":{"type":2,"host":[]}})",
            R"({"type":"vless","uuid":"u","flow":null,"transport":{"type":"http","path":null,"host":[]},"tls":null})"},
        Case{
            "ws_transport_without_host",
            R"({"type":"vless","uuid":"u","transport":{"type":"ws","path":"/"}})",
            R"({"type":"vless","uuid":"u","flow":null,"transport":{"type":"ws","path":"/","host":null},"tls":null})"},
        Case{"transport_tag_index_4", R"({"type":"vless","uuid":"u","transport":{"type":4}})",
             "error: invalid value: integer `4`, expected variant index 0 <= i < 4"},
        Case{"alter_id_too_large", R"({"type":"vmess","uuid":"u","alter_id":4294967296,"security":"auto"})",
             "error: invalid value: integer `4294967296`, expected u32"},
        Case{"required_text_null", R"({"type":"vmess","uuid":null,"alter_id":0,"security":"auto"})",
             "error: invalid type: null, expected a string"},
        Case{"array_form_variant", R"(["grpc_is_not_a_protocol"])",
             "error: unknown variant `grpc_is_not_a_protocol`, expected one of `http`, `socks5`, "
             "`shadowsocks`, "
             "`vmess`, `vless`, `trojan`, `hysteria2`, `tuic`, `wire_guard` at line 1 column 25"},
        Case{"array_form_grpc_short", R"(["vless","u",null,["grpc"],null])",
             "error: invalid length 0, expected struct variant Transport::Grpc with 1 element"},
        Case{"array_form_grpc_long", R"(["vless","u",null,["grpc","a","b"],null])",
             "error: invalid length 2, expected 1 element in sequence"},
        Case{
            "array_form_full", R"([5,"p",["http_upgrade","/x",null],null])",
            R"({"type":"trojan","password":"p","transport":{"type":"http_upgrade","path":"/x","host":null},"tls":null})"},
        Case{"array_form_tag_only", R"(["tuic"])",
             "error: invalid length 0, expected struct variant Protocol::Tuic with 5 elements"},
        Case{"escaping",
             "{\"type\":\"socks5\",\"username\":\"a\\u001fb\\\"c\\\\d/\\u007f\\u00e9\\n\\t\\b\\f\\r\"}",
             "{\"type\":\"socks5\",\"username\":\"a\\u001fb\\\"c\\\\d/"
             "\x7f\xc3\xa9\\n\\t\\b\\f\\r\",\"password\":null}"}),
    [](const auto& info) { return std::string(info.param.name); });

// One record of every kind with every optional value set, and the same kinds with none set.
std::vector<Proxy> every_kind(bool full) {
    // Turns a text into a set or an unset optional depending on the flag, so one list of records
    // below serves both variants.
    auto opt = [&](std::string s) { return full ? std::optional<std::string>(std::move(s)) : std::nullopt; };
    // This record exists in both variants, since Hysteria2 and Tuic hold TLS directly and not as
    // an optional. In the bare variant it has no names, an empty alpn list and insecure set to
    // false.
    Tls tls{opt("sni.example"), full,
            full ? std::vector<std::string>{"h2", "http/1.1"} : std::vector<std::string>{}, opt("chrome"),
            full ? std::optional<Reality>(Reality{"pk", opt("0123")}) : std::nullopt};
    // The protocols whose TLS may be absent use this wrapper, which is empty in the bare variant
    // and thus written as null.
    auto otls = full ? std::optional<Tls>(tls) : std::nullopt;
    // The path has a question mark and an equals sign, which must come through unchanged, as the
    // field is plain text and not a parsed URL.
    auto ws =
        full ? std::optional<Transport>(transport::Ws{opt("/ws?ed=2048"), opt("h.example")}) : std::nullopt;
    // The order counts, because one entry is replaced by its index further down. Some values sit
    // at an edge: the password p"w forces an escape, 4294967295 is the largest 32-bit number, and
    // the reserved bytes include 0 and 255. Required fields such as the Vmess alter_id can't be
    // left out, so the bare variant gives them a plain value, here 0.
    std::vector<Protocol> kinds = {
        protocol::Http{opt("user"), opt("pa:ss"), otls},
        protocol::Socks5{opt("user"), opt("pass")},
        protocol::Shadowsocks{"2022-blake3-aes-128-gcm", "p\"w", opt("v2ray-plugin"), opt("mode=websocket")},
        protocol::Vmess{"uuid-1", full ? 64u : 0u, "auto", ws, otls},
        protocol::Vless{"uuid-2", opt("xtls-rprx-vision"),
                        full ? std::optional<Transport>(transport::Grpc{opt("svc")}) : std::nullopt, otls},
        protocol::Trojan{
            "tro", full ? std::optional<Transport>(transport::Http{opt("/h"), {"a", "b"}}) : std::nullopt,
            otls},
        protocol::Hysteria2{"hy", opt("salamander"), opt("ob"),
                            full ? std::optional<std::uint32_t>(100) : std::nullopt,
                            full ? std::optional<std::uint32_t>(4294967295u) : std::nullopt, tls},
        protocol::Tuic{"uuid-3", "tp", opt("bbr"), opt("native"), tls},
        protocol::WireGuard{
            "priv", "pub", opt("psk"),
            full ? std::vector<std::string>{"10.0.0.2/32", "fd00::2/128"} : std::vector<std::string>{},
            full ? std::optional<std::uint32_t>(1280) : std::nullopt,
            full ? std::optional<std::vector<std::uint8_t>>({0, 128, 255}) : std::nullopt},
    };
    std::vector<Proxy> out;
    // The name holds exactly one blank, which the round-trip test counts on, along with letters
    // outside ASCII. The server's capital must survive, as the JSON writer, unlike dedupe_key,
    // doesn't lower it. Port 65535 is the upper limit of its type. Each protocol is moved out, so
    // kinds must not be read after this loop.
    for (auto& k : kinds) out.push_back(Proxy{"tên \u00e9", "Ex.ample", 65535, std::move(k)});
    // Index 5 is the Trojan entry, counting from Http as 0. Inserting a kind before it would make
    // this line overwrite another protocol and take that one out of the full round trip. The new
    // value brings in HttpUpgrade, which the list above doesn't contain.
    if (full) out[5].protocol = protocol::Trojan{"t", transport::HttpUpgrade{"/u", "x"}, std::nullopt};
    return out;
}

// Goes from value to text, back to a value and to text again. Comparing the values catches data
// lost on the way, and comparing the texts catches a writer whose output depends on something the
// equality doesn't cover.
TEST(ProxyRoundTrip, EveryKindReadsBackEqualAndWritesTheSameBytes) {
    for (bool full : {true, false}) {
        // The range-based for keeps the returned vector alive for the whole loop, so the
        // references to its elements stay valid.
        for (const auto& p : every_kind(full)) {
            std::string text = to_json(p);
            auto back = parse_proxy(text);
            // An assertion and not an expectation, because the lines after it dereference the
            // result, which holds no value after a failed read. The error is asked for only on
            // failure, since the message is built only then.
            ASSERT_TRUE(back.has_value()) << text << " -> " << back.error().text();
            EXPECT_EQ(*back, p) << text;
            EXPECT_EQ(to_json(*back), text);
            // The only blank is the one inside the name: nothing is indented or spaced.
            EXPECT_EQ(std::count(text.begin(), text.end(), ' '), 1) << text;
            // Line breaks need their own check, as the count above looks at blanks alone. Compact
            // output matters beyond looks: dedupe_key ends in this kind of JSON, so added white
            // space there would change stored hashes.
            EXPECT_EQ(text.find('\n'), std::string::npos) << text;

            // The protocol is also written and read by itself, since that goes through the
            // separate entry point parse_protocol and doesn't rest on the proxy reader.
            auto proto = parse_protocol(to_json(p.protocol));
            ASSERT_TRUE(proto.has_value()) << proto.error().text();
            EXPECT_EQ(*proto, p.protocol);
        }
    }
}

// Every field of every record set to a value of its own, with the exact text that names it: a key that held
// another field's value (in the writer or the reader) shows here, where a round trip could not see it.
TEST(ProxyRoundTrip, EveryFieldSitsUnderItsOwnKey) {
    namespace p = protocol;
    namespace t = transport;
    // A value combines a hint of its field with the record's number: u2 and p2 are the username
    // and password of the second record, 81 and 82 the two rates of the eighth. Two swapped fields
    // of the same type therefore give a visibly different text. When a protocol gains a field, its
    // row needs a new value that no other field of the row uses.
    const struct {
        Proxy proxy;
        // Written by hand and not produced by the writer, which makes it an independent witness
        // for both directions.
        const char* text;
    } cases[] = {
        {{"n1", "s1", 1, p::Http{"u1", "p1", Tls{"sn1", true, {"a1"}, "f1", Reality{"k1", "i1"}}}},
         R"({"name":"n1","server":"s1","port":1,"protocol":{"type":"http","username":"u1","password":"p1",)"
         R"("tls":{"server_name":"sn1","insecure":true,"alpn":["a1"],"fingerprint":"f1",)"
         R"("reality":{"public_key":"k1","short_id":"i1"}}}})"},
        {{"n2", "s2", 2, p::Socks5{"u2", "p2"}},
         R"({"name":"n2","server":"s2","port":2,"protocol":{"type":"socks5","username":"u2","password":"p2"}})"},
        {{"n3", "s3", 3, p::Shadowsocks{"m3", "p3", "g3", "o3"}},
         R"({"name":"n3","server":"s3","port":3,"protocol":{"type":"shadowsocks","method":"m3","password":"p3",)"
         R"("plugin":"g3","plugin_opts":"o3"}})"},
        {{"n4", "s4", 4, p::Vmess{"id4", 44, "sec4", Transport{t::Ws{"/p4", "h4"}}, std::nullopt}},
         R"({"name":"n4","server":"s4","port":4,"protocol":{"type":"vmess","uuid":"id4","alter_id":44,)"
         R"("security":"sec4","transport":{"type":"ws","path":"/p4","host":"h4"},"tls":null}})"},
        {{"n5", "s5", 5, p::Vless{"id5", "fl5", Transport{t::Grpc{"svc5"}}, std::nullopt}},
         R"({"name":"n5","server":"s5","port":5,"protocol":{"type":"vless","uuid":"id5","flow":"fl5",)"
         R"("transport":{"type":"grpc","service_name":"svc5"},"tls":null}})"},
        {{"n6", "s6", 6, p::Trojan{"p6", Transport{t::Http{"/p6", {"h6a", "h6b"}}}, std::nullopt}},
         R"({"name":"n6","server":"s6","port":6,"protocol":{"type":"trojan","password":"p6",)"
         R"("transport":{"type":"http","path":"/p6","host":["h6a","h6b"]},"tls":null}})"},
        {{"n7", "s7", 7, p::Trojan{"p7", Transport{t::HttpUpgrade{"/p7", "h7"}}, std::nullopt}},
         R"({"name":"n7","server":"s7","port":7,"protocol":{"type":"trojan","password":"p7",)"
         R"("transport":{"type":"http_upgrade","path":"/p7","host":"h7"},"tls":null}})"},
        {{"n8", "s8", 8, p::Hysteria2{"p8", "ob8", "op8", 81, 82, Tls{"sn8", false, {}, std::nullopt, {}}}},
         R"({"name":"n8","server":"s8","port":8,"protocol":{"type":"hysteria2","password":"p8","obfs":"ob8",)"
         R"("obfs_password":"op8","up_mbps":81,"down_mbps":82,"tls":{"server_name":"sn8","insecure":false,)"
         R"("alpn":[],"fingerprint":null,"reality":null}}})"},
        {{"n9", "s9", 9, p::Tuic{"id9", "p9", "cc9", "ur9", Tls{}}},
         R"({"name":"n9","server":"s9","port":9,"protocol":{"type":"tuic","uuid":"id9","password":"p9",)"
         R"("congestion_control":"cc9","udp_relay_mode":"ur9","tls":{"server_name":null,"insecure":false,)"
         R"("alpn":[],"fingerprint":null,"reality":null}}})"},
        {{"n10", "s10", 10,
          p::WireGuard{"pk10", "pub10", "psk10", {"a10"}, 1010, std::vector<std::uint8_t>{10, 9, 8}}},
         R"({"name":"n10","server":"s10","port":10,"protocol":{"type":"wire_guard","private_key":"pk10",)"
         R"("peer_public_key":"pub10","pre_shared_key":"psk10","local_address":["a10"],"mtu":1010,)"
         R"("reserved":[10,9,8]}})"},
    };
    for (const auto& c : cases) {
        // Checks the writer against the fixed text, independently of the reader.
        EXPECT_EQ(to_json(c.proxy), c.text);
        // Reads the fixed text and not the writer's output, so the reader is judged separately. If
        // both mixed up the same two fields, the writer's check and this one would each fail,
        // though a round trip would pass.
        auto back = parse_proxy(c.text);
        // Ends the test on the first record that can't be read, as the next line needs a value;
        // the records after it are then not checked.
        ASSERT_TRUE(back.has_value()) << c.text;
        EXPECT_EQ(*back, c.proxy) << c.text;
    }
}

// There are two ways in: parse_proxy takes text, while the read functions take a JSON value that
// is parsed already. Both must give the same record, so that a caller holding a larger document
// can read a proxy out of it without turning it back into text.
TEST(ProxyRoundTrip, ReadingFromParsedValuesMatchesReadingText) {
    // Trojan is used with both a transport and TLS, because the nested readers are called on those
    // two parts further down. Leaving either out would make the lookups there find nothing to
    // read.
    const char* text =
        R"({"name":"a","server":"h","port":1,"protocol":{"type":"trojan","password":"p",)"
        R"("transport":{"type":"grpc","service_name":"s"},"tls":{"insecure":true,"alpn":[]}}})";
    auto v = json::parse(text);
    ASSERT_TRUE(v.has_value());
    auto direct = read_proxy(*v);
    ASSERT_TRUE(direct.has_value());
    // Dereferencing the second result relies on the text being a valid record, which the
    // successful direct read just above has already shown for the same content.
    EXPECT_EQ(*direct, *parse_proxy(text));
    // The chained lookups are dereferenced without a check, so they depend on the literal above
    // containing protocol and tls. The value v must also outlive these calls, since the lookups
    // point into it.
    auto tls = read_tls(*v->find("protocol")->find("tls"));
    ASSERT_TRUE(tls.has_value());
    // insecure is true in the text while a default Tls has false, so the check shows that the
    // field was really read.
    EXPECT_TRUE(tls->insecure);
    auto transport = read_transport(*v->find("protocol")->find("transport"));
    ASSERT_TRUE(transport.has_value());
    // transport_tag gives the word used in JSON for the alternative held, which here must match
    // the type written in the text.
    EXPECT_EQ(transport_tag(*transport), "grpc");
}

// Reading a part on its own must still give errors that locate the fault in the text it was parsed
// from, where the record's kind allows it. Plain records do so and tagged ones don't for body
// faults, and both sides are pinned here.
TEST(ProxyRoundTrip, StandaloneRecordsCarryTheirOwnPositions) {
    auto v = json::parse("{\"public_key\":1}");
    ASSERT_TRUE(v.has_value());
    // The opening brace, the quoted key of 12 characters and the colon fill columns 1 to 14, so
    // the number 1 stands at column 15.
    EXPECT_EQ(read_reality(*v).error().text(),
              "invalid type: integer `1`, expected a string at line 1 column 15");
    // The first alpn pair ends with its comma at column 28, and the repeated key with its quotes
    // runs from 29 to 34. The duplicate is thus reported at the end of the key, before its value
    // is looked at.
    auto t = json::parse("{\"insecure\":false,\"alpn\":[],\"alpn\":[]}");
    EXPECT_EQ(read_tls(*t).error().text(), "duplicate field `alpn` at line 1 column 34");
    auto tr = json::parse("{\"type\":\"ws\",\"path\":5}");
    // A transport is chosen by its tag like a protocol, and a wrong type in its body is likewise
    // reported without line and column. Read inside a whole proxy, such an error would get the
    // position where the protocol object ends.
    EXPECT_EQ(read_transport(*tr).error().text(), "invalid type: integer `5`, expected a string");
}

}  // namespace
}  // namespace kavrel::model
