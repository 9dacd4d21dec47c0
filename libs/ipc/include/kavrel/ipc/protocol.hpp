#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "kavrel/model/dns_choice.hpp"
#include "kavrel/model/proxy.hpp"
#include "kavrel/model/routing.hpp"

// The line protocol between the GUI program and the service: one compact JSON object per line.
namespace kavrel::ipc {

inline constexpr std::uint32_t kProtocolVersion = 1;
// The whole line, its line end included.
inline constexpr std::size_t kLineLimit = 1048576;
// Nesting of arrays and objects, the message object being level 1.
inline constexpr std::size_t kMaxDepth = 127;

enum class RunState { Stopped, Starting, Running, Restarting, Failed };  // "stopped" ... "failed"
enum class Ipv6Choice { Block, Allow };                                  // "block", "allow"
enum class UpdateKind { Full, Partial };                                 // "full", "partial"

// The names in settings and on the pipe, in the order of the values.
inline constexpr std::array<std::string_view, 2> kIpv6ChoiceNames = {"block", "allow"};

std::string_view to_name(RunState s);
std::string_view to_name(Ipv6Choice c);
std::string_view to_name(UpdateKind k);

struct ClashApiInfo {
    std::uint16_t port = 0;
    std::string secret;
    bool operator==(const ClashApiInfo&) const = default;
};

// Field order is the written key order; never reorder.
struct ServiceStatus {
    RunState state = RunState::Stopped;
    std::optional<std::string> proxy_name;  // "proxyName"
    std::optional<std::uint64_t> since;
    std::optional<ClashApiInfo> clash_api;  // "clashApi"
    bool kill_switch_active = false;        // "killSwitchActive"
    std::uint32_t restarts = 0;
    std::optional<std::string> last_error;  // "lastError"
    bool operator==(const ServiceStatus&) const = default;
};

struct TunOptions {
    Ipv6Choice ipv6 = Ipv6Choice::Block;
    bool bypass_lan = false;  // "bypassLan"
    model::DnsChoice dns = model::DnsChoice::Cloudflare;
    bool kill_switch = false;  // "killSwitch"
    model::Routing routing;    // absent: empty routing (mode all, no rules, no bypass lines)
    bool operator==(const TunOptions&) const = default;
};

inline constexpr std::string_view kBadUpdateRequest = "Lệnh cập nhật không hợp lệ.";

struct UpdateRequest {
    std::string file;
    std::string version;
    std::string sha256;
    std::string signature;
    UpdateKind kind = UpdateKind::Full;
    std::vector<std::pair<std::string, std::string>> required_files;  // "requires": [file name, SHA-256]
    bool operator==(const UpdateRequest&) const = default;

    // Byte limits of every field; the error is kBadUpdateRequest.
    std::expected<void, std::string> check_limits() const;
};

namespace request {
struct Hello {
    std::uint32_t version = kProtocolVersion;
    bool operator==(const Hello&) const = default;
};
struct Start {
    model::Proxy proxy;
    TunOptions options;
    bool operator==(const Start&) const = default;
};
struct Stop {
    bool operator==(const Stop&) const = default;
};
struct Status {
    bool operator==(const Status&) const = default;
};
}  // namespace request

// Tagged by "cmd": "hello", "start", "stop", "status", "install_update", in index order.
using Request = std::variant<request::Hello, request::Start, request::Stop, request::Status, UpdateRequest>;

namespace response {
struct Hello {
    std::uint32_t version = kProtocolVersion;
    bool operator==(const Hello&) const = default;
};
struct UpdateStarted {
    bool operator==(const UpdateStarted&) const = default;
};
struct Error {
    std::string message;
    bool operator==(const Error&) const = default;
};
}  // namespace response

// Tagged by "res": "hello", "status", "update_started", "error", in index order.
using Response = std::variant<response::Hello, ServiceStatus, response::UpdateStarted, response::Error>;

namespace ipc_error {
struct TooLarge {
    std::uint64_t size = 0;
    bool operator==(const TooLarge&) const = default;
};
struct Invalid {
    bool operator==(const Invalid&) const = default;
};
}  // namespace ipc_error

using IpcError = std::variant<ipc_error::TooLarge, ipc_error::Invalid>;

// "tin quá lớn ({n} byte)" or "tin không hợp lệ".
std::string to_text(const IpcError& e);

// One line, "\n" included; TooLarge when the JSON text is kLineLimit bytes or longer.
std::expected<std::string, IpcError> encode(const Request& r);
std::expected<std::string, IpcError> encode(const Response& r);

// One received line with its line end ("\n" or "\r\n"; a line without one is read unchanged).
std::expected<Request, IpcError> decode_request(std::string_view line);
std::expected<Response, IpcError> decode_response(std::string_view line);

}  // namespace kavrel::ipc
