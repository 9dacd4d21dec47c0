// Subcommands over the engine document builder.
#include <cstdio>
#include <fstream>
#include <limits>
#include <sstream>
#include <string_view>

#include "commands.hpp"
#include "kavrel/json/error.hpp"
#include "kavrel/json/parse.hpp"
#include "kavrel/json/writer.hpp"
#include "kavrel/model/proxy_json.hpp"
#include "kavrel/model/routing_json.hpp"
#include "kavrel/singbox/config.hpp"
#include "output.hpp"

namespace kavrel::dev {

namespace {

// The text of a file, or of standard input for "-".
std::optional<std::string> read_input(const std::string& path) {
    // A file really named "-" has to be given as "./-".
    if (path == "-") return read_stdin();
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::stringstream s;
    // An empty file makes this insertion set failbit on s, but str() still returns an empty
    // string, so empty input goes on to the parser and is not reported as unreadable.
    s << in.rdbuf();
    return s.str();
}

// Passed to unknown_field for its error. The branches in read_options decide what is accepted, so
// a new option needs a branch there and its name here.
constexpr std::string_view kOptionFields[] = {
    "dns_remote", "log_level",  "routing",    "clash",   "tun_interface",     "mixed_port",
    "local_mode", "allow_ipv6", "bypass_lan", "fake_ip", "apply_system_proxy"};

// Like the other small readers here, turns one parsed value into a C++ value without conversion
// between JSON types; a mismatch becomes an error placed at the end of the value.
std::expected<std::string, json::Error> read_text(const json::Value& v) {
    if (!v.is_string()) return std::unexpected(json::invalid_type(v, "a string").at(v.end));
    return v.text;
}

std::expected<bool, json::Error> read_bool(const json::Value& v) {
    if (v.type != json::Type::Bool) return std::unexpected(json::invalid_type(v, "a boolean").at(v.end));
    return v.boolean;
}

std::expected<std::uint16_t, json::Error> read_port(const json::Value& v) {
    if (v.type != json::Type::Uint) return std::unexpected(json::invalid_type(v, "u16").at(v.end));
    // The range check has to come before the cast, which would wrap silently: 65535 passes, while
    // 65536 would turn into 0.
    if (v.uinteger > std::numeric_limits<std::uint16_t>::max())
        return std::unexpected(json::invalid_value(v, "u16").at(v.end));
    return static_cast<std::uint16_t>(v.uinteger);
}

// Strict reader: both keys are required, and an unknown or repeated key is an error.
std::expected<singbox::ClashApi, json::Error> read_clash(const json::Value& v) {
    if (!v.is_object()) return std::unexpected(json::invalid_type(v, "a map with port and secret").at(v.end));
    singbox::ClashApi c;
    // These flags record which keys were seen, since the values in c cannot tell an absent key
    // from one that was given. They serve both the repeat checks and the missing-field checks.
    bool port = false, secret = false;
    for (const auto& m : v.object) {
        if (m.key == "port") {
            if (port) return std::unexpected(json::duplicate_field(m.key).at(m.key_end));
            auto p = read_port(m.value);
            if (!p) return std::unexpected(p.error());
            c.port = *p;
            port = true;
        } else if (m.key == "secret") {
            if (secret) return std::unexpected(json::duplicate_field(m.key).at(m.key_end));
            auto s = read_text(m.value);
            if (!s) return std::unexpected(s.error());
            c.secret = *s;
            secret = true;
        } else {
            constexpr std::string_view fields[] = {"port", "secret"};
            return std::unexpected(json::unknown_field(m.key, fields).at(m.key_end));
        }
    }
    // A missing key has no place of its own in the text, so the error points to the end of the
    // object. When both are absent, port is the one reported.
    if (!port) return std::unexpected(json::missing_field("port").at(v.end));
    if (!secret) return std::unexpected(json::missing_field("secret").at(v.end));
    return c;
}

// RunOptions as a JSON object with its field names; a missing field keeps its default.
std::expected<singbox::RunOptions, json::Error> read_options(std::string_view text) {
    // The parser refuses repeated keys here, so the loop below needs no seen flags.
    auto v = json::parse(text, {.reject_duplicate_keys = true});
    if (!v) return std::unexpected(v.error());
    if (!v->is_object()) return std::unexpected(json::invalid_type(*v, "a map of run options").at(v->end));
    singbox::RunOptions o;
    for (const auto& m : v->object) {
        const json::Value& x = m.value;
        std::optional<json::Error> error;
        // Stores a good result in the field or keeps its error for the check at the end of the
        // loop body. The generic parameters let one lambda serve text, numbers, flags, routing and
        // the optional fields.
        auto take = [&](auto result, auto& field) {
            if (result)
                field = *result;
            else
                error = result.error();
        };
        if (m.key == "dns_remote") {
            take(read_text(x), o.dns_remote);
        } else if (m.key == "log_level") {
            take(read_text(x), o.log_level);
        } else if (m.key == "routing") {
            take(model::read_routing(x), o.routing);
        } else if (m.key == "clash") {
            // An explicit null clears the optional, while leaving the key out keeps whatever
            // RunOptions starts with. The same holds for tun_interface; null for the text, port
            // and boolean options is a type error.
            if (x.is_null())
                o.clash.reset();
            else
                take(read_clash(x), o.clash);
        } else if (m.key == "tun_interface") {
            if (x.is_null())
                o.tun_interface.reset();
            else
                take(read_text(x), o.tun_interface);
        } else if (m.key == "mixed_port") {
            take(read_port(x), o.mixed_port);
        } else if (m.key == "local_mode") {
            take(read_bool(x), o.local_mode);
        } else if (m.key == "allow_ipv6") {
            take(read_bool(x), o.allow_ipv6);
        } else if (m.key == "bypass_lan") {
            take(read_bool(x), o.bypass_lan);
        } else if (m.key == "fake_ip") {
            take(read_bool(x), o.fake_ip);
        } else if (m.key == "apply_system_proxy") {
            take(read_bool(x), o.apply_system_proxy);
        } else {
            error = json::unknown_field(m.key, kOptionFields).at(m.key_end);
        }
        // The first bad member ends the reading, so the partly filled options never reach the
        // caller.
        if (error) return std::unexpected(error->at(x.end));
    }
    return o;
}

}  // namespace

// Returns 2 for wrong usage and 1 for a failure in reading, parsing or building. Only one argument
// may be "-", because standard input can be consumed just once.
int config(const Args& args) {
    if (args.size() != 2 || (args[0] == "-" && args[1] == "-"))
        return fail("usage: kavrel-dev config PROXY_JSON_FILE|- OPTIONS_JSON_FILE|-", 2);
    auto proxy_text = read_input(args[0]);
    if (!proxy_text) return fail("cannot read " + args[0]);
    // Both inputs are read before either is parsed, so an unreadable options file is reported
    // ahead of a malformed proxy.
    auto options_text = read_input(args[1]);
    if (!options_text) return fail("cannot read " + args[1]);
    auto proxy = model::parse_proxy(*proxy_text);
    if (!proxy) return fail("proxy: " + proxy.error().text());
    auto options = read_options(*options_text);
    if (!options) return fail("options: " + options.error().text());
    // Two inputs that parse well can still be refused here; the document is printed only when the
    // build succeeds.
    auto doc = singbox::build_config(*proxy, *options);
    if (!doc) return fail(singbox::to_text(doc.error()));
    return print(json::dump_pretty(*doc));
}

}  // namespace kavrel::dev
