#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>

// The command bridge as texts. The page posts {cmd, args} to window.webkit.messageHandlers.kavrel and gets
// the command's result as a value (sent as JSON text, parsed by the bridge script) or its failure as the
// error's message; the shell's own questions are
// named calls on the same channel (app_version, open_url {url}, autostart_enabled). Events reach the page
// through window.__kavrelEvent(name, payload), which the page's bridge installs.
namespace kavrel::shell {

inline constexpr std::string_view kHandlerName = "kavrel";
inline constexpr std::string_view kAppOrigin = "kavrel://app";
inline constexpr std::string_view kNotAllowed = "not allowed";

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

// Reads one posted message (as JSON text): {"token":…,"message":{"cmd":…,"args":…}}. Nothing when it is
// malformed or does not carry this run's token, which only the main frame's handler adds.
std::optional<BridgeCall> parse_bridge_message(std::string_view json, std::string_view token);

// The script put into the main frame before any page script: the frame's handler adds this run's token to
// every message, so a message from any other frame is refused.
std::string bridge_script(std::string_view token);

// The script that hands one event (its payload as JSON text) to the page.
std::string event_script(std::string_view name, std::string_view payload_json);

// Whether uri lies in the app's own origin (kavrel://app, any path).
bool in_app_origin(std::string_view uri);

}  // namespace kavrel::shell
