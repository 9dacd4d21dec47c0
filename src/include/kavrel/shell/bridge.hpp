#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

// The command bridge as texts. The page posts {cmd, args} to window.webkit.messageHandlers.kavrel and gets
// the command's result as a value (sent as JSON text, parsed by the bridge script) or its failure as the
// error's message; the shell's own questions are
// named calls on the same channel (app_version, open_url {url}, autostart_enabled). Events reach the page
// through window.__kavrelEvent(name, payload), which the page's bridge installs.
//
// A large result does not cross as the reply's value, which WebKit copies whole three times over in the
// program (a string of its own, its serialised form, the message): the reply is "@" and a one-time id, and
// the bridge script fetches the text from the app's own scheme at kAnswerPath and the id, which WebKit reads
// in place, piece by piece.
namespace kavrel::shell {

inline constexpr std::string_view kHandlerName = "kavrel";
inline constexpr std::string_view kAppOrigin = "kavrel://app";
inline constexpr std::string_view kNotAllowed = "not allowed";
// The size from which a result is fetched.
inline constexpr std::size_t kFetchedAnswer = std::size_t{1} << 20;
inline constexpr std::string_view kAnswerPath = "/.answer/";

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

// 48 random lower-case hexadecimal characters (the bridge token, an answer's id).
std::string random_token();

// Large results waiting for the page to fetch them (main loop only). Each is given out once; one never
// fetched (the page went away) is dropped after a minute.
class HeldAnswers {
  public:
    using Clock = std::chrono::steady_clock;
    // Keeps text and gives the reply that tells the bridge script where to fetch it.
    std::string hold(std::string text, Clock::time_point now = Clock::now());
    // The text held for path (kAnswerPath and the id), taken out; nothing for any other path or a second
    // time.
    std::optional<std::string> take(std::string_view path, Clock::time_point now = Clock::now());
    std::size_t size() const { return held_.size(); }

  private:
    struct Held {
        std::string text;
        Clock::time_point since;
    };
    void drop_stale(Clock::time_point now);
    std::map<std::string, Held, std::less<>> held_;
};

}  // namespace kavrel::shell
