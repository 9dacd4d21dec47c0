#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>

// The page's side of the command bridge as texts: the script the shell puts into the main frame before any
// page script runs, the messages it posts, the replies and the event calls the shell sends back.
namespace kavrel::shell {

// The name the page posts to: window.webkit.messageHandlers.kavrel.
inline constexpr std::string_view kHandlerName = "kavrel";
inline constexpr std::string_view kAppOrigin = "kavrel://app";

// A named command with its argument object as JSON text.
struct CommandCall {
    std::string name;
    std::string args_json;
};
// The shell's own questions.
struct AppVersionQuery {};
struct AutostartQuery {};
struct OpenUrlCall {
    std::string url;
};
// Under --automation only: publish an event from a runtime thread, as the core does.
struct AutomationEmit {
    std::string name;
    std::string payload_json;
};
using BridgeCall = std::variant<CommandCall, AppVersionQuery, AutostartQuery, OpenUrlCall, AutomationEmit>;

// Reads one posted message (as JSON text). Nothing when it is malformed or does not carry this run's
// token, which only the main frame's bridge knows.
std::optional<BridgeCall> parse_bridge_message(std::string_view json, std::string_view token);

// The bridge script for the main frame, holding this run's token. It installs window.__kavrel with
// invoke(cmd, args), listen(event, handler) (a promise of the unsubscribe function), appVersion(),
// openUrl(url) and autostartEnabled(); failures reject with the plain error text.
std::string bridge_script(std::string_view token);

// Reply envelopes: {"ok":true,"value":…} with the JSON value, {"ok":false,"error":"…"}.
std::string reply_ok(std::string_view value_json);
std::string reply_error(std::string_view text);

// The script that hands one event (its payload as JSON text) to the page's listeners.
std::string event_script(std::string_view name, std::string_view payload_json);

// Whether uri lies in the app's own origin (kavrel://app, any path).
bool in_app_origin(std::string_view uri);

}  // namespace kavrel::shell
