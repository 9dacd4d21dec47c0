/*
 * Turns requests and responses into single JSON lines and back. Both encode overloads open one
 * object, let std::visit pick the members for the alternative held, and hand the text to finish,
 * which checks its length and adds the line end. Decoding runs the other way: parse_line checks
 * length and syntax, then read_request or read_response picks an alternative by its tag and builds
 * it from small typed readers. A reader that meets a bad value returns bad, which the decoder
 * turns into Invalid. Writers and readers spell the member names separately, so a change to one
 * side needs the same change to the other.
 */
#include "kavrel/ipc/protocol.hpp"

#include <array>
#include <limits>
#include <vector>

#include <fmt/format.h>

#include "kavrel/json/parse.hpp"
#include "kavrel/json/writer.hpp"
#include "kavrel/model/proxy_json.hpp"
#include "kavrel/model/routing_json.hpp"

namespace kavrel::ipc {
namespace {

// Indexed by the value of RunState in to_name and cast back from the position when reading, so the
// order must match the enum. A peer may also send the position itself, 2 for "running" or 4 for
// "failed", so reordering would change what those numbers mean.
constexpr std::array<std::string_view, 5> kRunStates = {"stopped", "starting", "running", "restarting",
                                                        "failed"};
// In the order of UpdateKind, since to_name indexes it and read_choice casts the matching position
// back to the enum.
constexpr std::array<std::string_view, 2> kKinds = {"full", "partial"};

// The reason of a failed read is not kept: every failure is Invalid.
struct Bad {};
template <typename T>
using Read = std::expected<T, Bad>;
// Converts to a failed Read of whatever T a reader returns, so they can all return this one value.
const auto bad = std::unexpected(Bad{});

// ---- writing ----

void write_status_fields(json::Writer& w, const ServiceStatus& s) {
    // The caller has already opened the object and written its "res" tag; these members go beside
    // it.
    w.key("state").string(to_name(s.state));
    w.key("proxyName").string_or_null(s.proxy_name);
    w.key("since").uinteger_or_null(s.since);
    // Without a value the member is written as null rather than left out; read_optional takes both
    // as no value.
    w.key("clashApi");
    if (s.clash_api) {
        w.begin_object()
            .key("port")
            .uinteger(s.clash_api->port)
            .key("secret")
            .string(s.clash_api->secret)
            .end_object();
    } else {
        w.null();
    }
    w.key("killSwitchActive").boolean(s.kill_switch_active);
    w.key("restarts").uinteger(s.restarts);
    w.key("lastError").string_or_null(s.last_error);
}

// Writes one complete value, so the caller must have written its key just before.
void write_options(json::Writer& w, const TunOptions& o) {
    w.begin_object();
    w.key("ipv6").string(to_name(o.ipv6));
    w.key("bypassLan").boolean(o.bypass_lan);
    w.key("dns").string(to_name(o.dns));
    w.key("killSwitch").boolean(o.kill_switch);
    w.key("routing");
    model::write(w, o.routing);
    w.end_object();
}

// A key added here must also join the known list in read_update, which refuses keys it does not
// list.
void write_update_fields(json::Writer& w, const UpdateRequest& u) {
    w.key("file").string(u.file);
    w.key("version").string(u.version);
    w.key("sha256").string(u.sha256);
    w.key("signature").string(u.signature);
    w.key("kind").string(to_name(u.kind));
    // Written even when there are no files, as []. Each file becomes a pair, so {"kavrel", "00ff"}
    // gives [["kavrel","00ff"]].
    w.key("requires").begin_array();
    for (const auto& [name, hash] : u.required_files) w.begin_array().string(name).string(hash).end_array();
    w.end_array();
}

// Moves the text out of the writer, which must not be used afterwards.
std::expected<std::string, IpcError> finish(json::Writer&& w) {
    std::string line = std::move(w).str();
    // The limit counts the "\n" still to be added, hence >= here. With a limit of 1048576, a text
    // of 1048575 bytes passes and makes a line of exactly the limit, while one of 1048576 is
    // refused and reported as 1048577.
    if (line.size() >= kLineLimit) return std::unexpected(ipc_error::TooLarge{line.size() + 1});
    line.push_back('\n');
    return line;
}

// ---- reading ----

// Members of an object, each key at most once (the parser refuses repeats).
const json::Value* member(const json::Value& obj, std::string_view key) {
    return obj.find(key);
}

// Takes a null pointer as a missing member and fails, as the other basic readers do, so the result
// of member can be passed straight in.
Read<bool> read_bool(const json::Value* v) {
    if (!v || v->type != json::Type::Bool) return bad;
    return v->boolean;
}

template <typename T>
Read<T> read_uint(const json::Value* v) {
    // The range is checked before the cast, which would otherwise wrap: for a 16-bit port 65535
    // passes, and 65536 is refused instead of becoming 0. Numbers such as -1 or 1.0 are not of
    // type Uint and fail the type test.
    if (!v || v->type != json::Type::Uint || v->uinteger > std::numeric_limits<T>::max()) return bad;
    return static_cast<T>(v->uinteger);
}

Read<std::string> read_string(const json::Value* v) {
    if (!v || v->type != json::Type::String) return bad;
    return v->text;
}

// Returns the position of the text in names as an E, so names must list the enumerators in order,
// starting at 0. With std::size_t as E it gives the bare index, which the tag switches below use.
// The match is exact: "STOP" is not "stop".
template <typename E, std::size_t N>
Read<E> read_choice(const json::Value* v, const std::array<std::string_view, N>& names) {
    if (!v || v->type != json::Type::String) return bad;
    for (std::size_t i = 0; i < N; ++i)
        if (names[i] == v->text) return static_cast<E>(i);
    return bad;
}

// Absent and null both mean no value.
bool absent(const json::Value* v) {
    return !v || v->is_null();
}

// Keeps two results apart: no value succeeds with an empty optional, while a value that is there
// but malformed fails the whole read. So "since": null is accepted and "since": "5" is not.
template <typename T, typename F>
Read<std::optional<T>> read_optional(const json::Value* v, F&& read) {
    if (absent(v)) return std::optional<T>{};
    auto r = read(v);
    if (!r) return bad;
    return std::optional<T>(std::move(*r));
}

// An object, or the members in order as [port, secret].
Read<ClashApiInfo> read_clash_api(const json::Value* v) {
    if (!v) return bad;
    if (v->is_array()) {
        // Exactly two elements, so [80] is refused and both indexes below exist.
        if (v->array.size() != 2) return bad;
        auto port = read_uint<std::uint16_t>(&v->array[0]);
        auto secret = read_string(&v->array[1]);
        if (!port || !secret) return bad;
        return ClashApiInfo{*port, std::move(*secret)};
    }
    if (!v->is_object()) return bad;
    auto port = read_uint<std::uint16_t>(member(*v, "port"));
    auto secret = read_string(member(*v, "secret"));
    if (!port || !secret) return bad;
    return ClashApiInfo{*port, std::move(*secret)};
}

// A name, or its position in the list of names.
Read<RunState> read_run_state(const json::Value* v) {
    if (v && v->type == json::Type::Uint) {
        // Checked before the cast so that no value outside the enum comes out: 4 gives Failed, 5
        // is refused.
        if (v->uinteger >= kRunStates.size()) return bad;
        return static_cast<RunState>(v->uinteger);
    }
    // A missing state also ends up here and is refused by read_choice, so the member is required.
    return read_choice<RunState>(v, kRunStates);
}

Read<ServiceStatus> read_status(const json::Value& obj) {
    ServiceStatus s;
    // All members are read first and judged together below. proxyName, since, clashApi and
    // lastError may be missing or null; state, killSwitchActive and restarts must be present. Keys
    // that are not looked up here are ignored.
    auto state = read_run_state(member(obj, "state"));
    auto name = read_optional<std::string>(member(obj, "proxyName"), read_string);
    auto since = read_optional<std::uint64_t>(member(obj, "since"), read_uint<std::uint64_t>);
    auto clash = read_optional<ClashApiInfo>(member(obj, "clashApi"), read_clash_api);
    auto kill = read_bool(member(obj, "killSwitchActive"));
    auto restarts = read_uint<std::uint32_t>(member(obj, "restarts"));
    auto last = read_optional<std::string>(member(obj, "lastError"), read_string);
    if (!state || !name || !since || !clash || !kill || !restarts || !last) return bad;
    // Filled by position, so the order must follow the members of ServiceStatus.
    return ServiceStatus{*state, std::move(*name), *since,          std::move(*clash),
                         *kill,  *restarts,        std::move(*last)};
}

Read<TunOptions> read_options(const json::Value* v) {
    // Options have no default as a whole: a start request without them is refused here.
    if (!v || !v->is_object()) return bad;
    auto ipv6 = read_choice<Ipv6Choice>(member(*v, "ipv6"), kIpv6ChoiceNames);
    auto lan = read_bool(member(*v, "bypassLan"));
    auto dns = read_choice<model::DnsChoice>(member(*v, "dns"), model::kDnsChoiceNames);
    auto kill = read_bool(member(*v, "killSwitch"));
    if (!ipv6 || !lan || !dns || !kill) return bad;
    // The default-built Routing stays in place when the member is missing; when it is present,
    // read_routing supplies the whole value.
    TunOptions o{*ipv6, *lan, *dns, *kill, model::Routing{}};
    if (const auto* routing = member(*v, "routing")) {
        if (routing->is_null()) return bad;  // it has a default, so null is not a value
        auto r = model::read_routing(*routing);
        if (!r) return bad;
        o.routing = std::move(*r);
    }
    return o;
}

Read<UpdateRequest> read_update(const json::Value& obj) {
    // An update refuses keys it does not know, whereas a stop request with an extra "note" is
    // accepted. "cmd" is listed because obj is the whole message, tag included.
    static constexpr std::array<std::string_view, 7> known = {"cmd",       "file", "version", "sha256",
                                                              "signature", "kind", "requires"};
    for (const auto& m : obj.object)
        if (std::find(known.begin(), known.end(), m.key) == known.end()) return bad;
    auto file = read_string(member(obj, "file"));
    auto version = read_string(member(obj, "version"));
    auto sha = read_string(member(obj, "sha256"));
    auto sig = read_string(member(obj, "signature"));
    auto kind = read_choice<UpdateKind>(member(obj, "kind"), kKinds);
    if (!file || !version || !sha || !sig || !kind) return bad;
    UpdateRequest u{std::move(*file), std::move(*version), std::move(*sha), std::move(*sig), *kind, {}};
    // A missing list leaves required_files empty, but null is not an array and fails.
    if (const auto* req = member(obj, "requires")) {
        if (!req->is_array()) return bad;
        for (const auto& pair : req->array) {
            // The size is tested before the elements are indexed. One bad pair fails the whole
            // request; none is skipped.
            if (!pair.is_array() || pair.array.size() != 2) return bad;
            auto name = read_string(&pair.array[0]);
            auto hash = read_string(&pair.array[1]);
            if (!name || !hash) return bad;
            u.required_files.emplace_back(std::move(*name), std::move(*hash));
        }
    }
    return u;
}

Read<Request> read_request(const json::Value& obj) {
    static constexpr std::array<std::string_view, 5> tags = {"hello", "start", "stop", "status",
                                                             "install_update"};
    // Gives the position in tags, which the case numbers below stand for, so adding or moving a
    // tag means renumbering the cases. Since read_choice returns only positions inside tags,
    // default is reached by "install_update" alone.
    auto tag = read_choice<std::size_t>(member(obj, "cmd"), tags);
    if (!tag) return bad;
    switch (*tag) {
        case 0: {
            auto version = read_uint<std::uint32_t>(member(obj, "version"));
            if (!version) return bad;
            return request::Hello{*version};
        }
        case 1: {
            const auto* proxy_value = member(obj, "proxy");
            if (!proxy_value) return bad;
            auto proxy = model::read_proxy(*proxy_value);
            // Both parts are read before either is judged, and both are required.
            auto options = read_options(member(obj, "options"));
            if (!proxy || !options) return bad;
            return request::Start{std::move(*proxy), std::move(*options)};
        }
        case 2:
            return request::Stop{};
        case 3:
            return request::Status{};
        default: {
            auto u = read_update(obj);
            if (!u) return bad;
            return std::move(*u);
        }
    }
}

Read<Response> read_response(const json::Value& obj) {
    static constexpr std::array<std::string_view, 4> tags = {"hello", "status", "update_started", "error"};
    // The same scheme as in read_request: the position picks the case, and default is "error".
    auto tag = read_choice<std::size_t>(member(obj, "res"), tags);
    if (!tag) return bad;
    switch (*tag) {
        case 0: {
            auto version = read_uint<std::uint32_t>(member(obj, "version"));
            if (!version) return bad;
            return response::Hello{*version};
        }
        case 1: {
            // The status members lie beside "res" in the same object, so all of obj is passed on.
            auto s = read_status(obj);
            if (!s) return bad;
            return std::move(*s);
        }
        case 2:
            return response::UpdateStarted{};
        default: {
            auto message = read_string(member(obj, "message"));
            if (!message) return bad;
            return response::Error{std::move(*message)};
        }
    }
}

// A reply given as an array: the kind's name, then its members in their order. Read as the object it stands
// for; absent trailing members are missing, extra elements make it invalid.
Read<json::Value> reply_object(const json::Value& array) {
    static constexpr std::array<std::string_view, 7> status_members = {
        "state", "proxyName", "since", "clashApi", "killSwitchActive", "restarts", "lastError"};
    // Makes sure there is a first element and that it is text before kind refers to it.
    if (array.array.empty() || !array.array[0].is_string()) return bad;
    const std::string& kind = array.array[0].text;
    std::vector<std::string_view> names;
    if (kind == "hello") {
        names = {"version"};
    } else if (kind == "status") {
        names.assign(status_members.begin(), status_members.end());
    } else if (kind == "error") {
        names = {"message"};
    } else if (kind != "update_started") {
        return bad;
    }
    // Keeps names[i - 1] in range below. "update_started" has no names, so it must stand alone,
    // and "status" may be followed by at most 7 elements.
    if (array.array.size() - 1 > names.size()) return bad;
    json::Value obj;
    obj.type = json::Type::Object;
    obj.object.push_back(json::Member{"res", {}, array.array[0]});
    // ["status",0] becomes {"res":"status","state":0}, which read_status then refuses for want of
    // killSwitchActive. Required members are thus checked in one place for both forms.
    for (std::size_t i = 1; i < array.array.size(); ++i)
        obj.object.push_back(json::Member{std::string(names[i - 1]), {}, array.array[i]});
    return obj;
}

// Framing and JSON syntax shared by both directions.
std::expected<json::Value, IpcError> parse_line(std::string_view line, bool array_too = false) {
    // Measured with the line end included, as in finish, and before parsing, so an oversized line
    // costs no parsing work.
    if (line.size() > kLineLimit) return std::unexpected(ipc_error::TooLarge{line.size()});
    if (!line.empty() && line.back() == '\n') {
        // Takes off one "\n" or "\r\n". A line without an ending is parsed as it stands, and
        // further line ends count as JSON whitespace.
        line.remove_suffix(1);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    }
    json::ParseOptions options;
    // Both options hold for the whole line, so a repeated key or too deep nesting makes it invalid
    // even inside a member that no reader looks at.
    options.max_depth = kMaxDepth;
    options.reject_duplicate_keys = true;
    auto v = json::parse(line, options);
    // An array at the top passes only with array_too, which decode_response sets; a request must
    // be an object.
    if (!v || !(v->is_object() || (array_too && v->is_array()))) return std::unexpected(ipc_error::Invalid{});
    return std::move(*v);
}

}  // namespace

// There is no range check, so s must be one of the enumerators; read_run_state yields nothing
// else.
std::string_view to_name(RunState s) {
    return kRunStates[static_cast<std::size_t>(s)];
}
std::string_view to_name(Ipv6Choice c) {
    return kIpv6ChoiceNames[static_cast<std::size_t>(c)];
}
std::string_view to_name(UpdateKind k) {
    return kKinds[static_cast<std::size_t>(k)];
}

// Bounds the sizes in bytes, each limit itself still allowed. decode_request does not apply them,
// so a decoded request can still fail here. Only file must be non-empty, and the form of the
// hashes and the signature is not looked at.
std::expected<void, std::string> UpdateRequest::check_limits() const {
    auto fail = std::unexpected(std::string(kBadUpdateRequest));
    // A NUL is refused because a C path function would stop at it and see a shorter name than the
    // one given.
    if (file.empty() || file.size() > 2048 || file.find('\0') != std::string::npos) return fail;
    if (version.size() > 20) return fail;
    if (sha256.size() > 64) return fail;
    if (signature.size() > 128) return fail;
    if (required_files.size() > 10) return fail;
    for (const auto& [name, hash] : required_files)
        if (name.size() > 64 || hash.size() > 64) return fail;
    return {};
}

std::string to_text(const IpcError& e) {
    if (const auto* large = std::get_if<ipc_error::TooLarge>(&e))
        return fmt::format("tin quá lớn ({} byte)", large->size);
    return "tin không hợp lệ";
}

std::expected<std::string, IpcError> encode(const Request& r) {
    json::Writer w;
    w.begin_object();
    // The branch is picked at compile time for each alternative. The tags written must be spelled
    // as in the tags table of read_request.
    std::visit(
        [&](const auto& req) {
            using T = std::decay_t<decltype(req)>;
            if constexpr (std::is_same_v<T, request::Hello>) {
                w.key("cmd").string("hello").key("version").uinteger(req.version);
            } else if constexpr (std::is_same_v<T, request::Start>) {
                w.key("cmd").string("start").key("proxy");
                model::write(w, req.proxy);
                w.key("options");
                write_options(w, req.options);
            } else if constexpr (std::is_same_v<T, request::Stop>) {
                w.key("cmd").string("stop");
            } else if constexpr (std::is_same_v<T, request::Status>) {
                w.key("cmd").string("status");
            } else {
                // UpdateRequest is the alternative left for this branch; its members go straight
                // into the message object, not under a key of their own.
                w.key("cmd").string("install_update");
                write_update_fields(w, req);
            }
        },
        r);
    w.end_object();
    return finish(std::move(w));
}

std::expected<std::string, IpcError> encode(const Response& r) {
    json::Writer w;
    w.begin_object();
    std::visit(
        [&](const auto& res) {
            using T = std::decay_t<decltype(res)>;
            if constexpr (std::is_same_v<T, response::Hello>) {
                w.key("res").string("hello").key("version").uinteger(res.version);
            } else if constexpr (std::is_same_v<T, ServiceStatus>) {
                w.key("res").string("status");
                write_status_fields(w, res);
            } else if constexpr (std::is_same_v<T, response::UpdateStarted>) {
                w.key("res").string("update_started");
            } else {
                // Reached by response::Error, whose message read_response requires, so it is
                // written even when empty.
                w.key("res").string("error").key("message").string(res.message);
            }
        },
        r);
    w.end_object();
    return finish(std::move(w));
}

std::expected<Request, IpcError> decode_request(std::string_view line) {
    auto v = parse_line(line);
    // Passes the framing error on unchanged, so TooLarge keeps its size; a failure after this
    // point is Invalid.
    if (!v) return std::unexpected(v.error());
    auto r = read_request(*v);
    if (!r) return std::unexpected(ipc_error::Invalid{});
    return std::move(*r);
}

std::expected<Response, IpcError> decode_response(std::string_view line) {
    auto v = parse_line(line, true);
    if (!v) return std::unexpected(v.error());
    if (v->is_array()) {
        auto obj = reply_object(*v);
        if (!obj) return std::unexpected(ipc_error::Invalid{});
        // From here read_response has only the object form to handle. reply_object copied the
        // elements it needed, so replacing v does not disturb them.
        v = std::move(*obj);
    }
    auto r = read_response(*v);
    if (!r) return std::unexpected(ipc_error::Invalid{});
    return std::move(*r);
}

}  // namespace kavrel::ipc
