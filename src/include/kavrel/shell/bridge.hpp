#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

// The command bridge as texts. The page posts {cmd, args} to window.webkit.messageHandlers.kavrel (the
// bridge script sends the shell {token, message: {cmd, args}} with args as JSON text) and gets the command's
// result as a value (sent as JSON text, parsed by the bridge script) or its failure as the error's message;
// with {cmd, args, raw: true} it gets the JSON text itself, in consecutive pieces. The shell's own questions
// are named calls on the same channel (app_version, open_url {url}, autostart_enabled). Events reach the
// page through window.__kavrelEvent(name, payload), which the page's bridge installs. A long argument text
// crosses in parts, {cmd, args, part} each (call_parts.hpp).
//
// A large result does not cross as the reply's value, which WebKit first turns into a JavaScript string in
// kavrel's own process (a copy kept until a garbage collection there, and most of the crossing's time). It
// is held and cut into parts, the reply is "@", a one-time id, ":" and the number of parts, and the bridge
// script asks for the parts a few at a time (answer_part {id, index}). A part comes back as the reply's error
// message, marked with a leading "=": WebKit hands that text over as it stands. A page could fetch it from
// the app's own scheme instead, but WebKit reads a scheme's answer 8 KiB at a time, a message each, which
// takes three times as long.
namespace kavrel::shell {

inline constexpr std::string_view kHandlerName = "kavrel";
inline constexpr std::string_view kAppOrigin = "kavrel://app";
inline constexpr std::string_view kNotAllowed = "not allowed";
// The size from which a result is held, and the size of its parts: a quarter of a mebibyte crossed fastest (a
// million rows in 0.3-0.4 s, against 0.5-0.7 s in parts of a mebibyte or an eighth of one).
inline constexpr std::size_t kHeldAnswer = std::size_t{1} << 20;
inline constexpr std::size_t kAnswerPart = std::size_t{1} << 18;

// A named command with its argument object as JSON text.
struct CommandCall {
    std::string name;
    std::string args_json;
};
// The shell's own questions.
struct AppVersionQuery {};
struct AutostartQuery {};
struct StoreRevisionQuery {};
struct OpenUrlCall {
    std::string url;
};
// One part of a held answer.
struct AnswerPartCall {
    std::string id;
    std::size_t index = 0;
};
// One part of a long call's argument text: the call's name, which part ("id:index:count", index from 0) and
// its piece of the text (see call_parts.hpp).
struct CallPart {
    std::string name;
    std::string part;
    std::string args_piece;
};
// Under --automation only: publish an event from a runtime thread, as the core does.
struct AutomationEmit {
    std::string name;
    std::string payload_json;
};
using BridgeCall = std::variant<CommandCall, AppVersionQuery, AutostartQuery, StoreRevisionQuery, OpenUrlCall,
                                AnswerPartCall, CallPart, AutomationEmit>;

// One posted message as the bridge script sends it: {token, message: {cmd, args}}, args being the argument
// object as JSON text; a part of a long call's text also names the part ({cmd, args, part}).
struct PostedMessage {
    std::string token;
    std::string cmd;
    std::string args_json;
    std::string part = {};  // empty for a whole call
};

// The call of one posted message; nothing when it does not carry this run's token, which only the main
// frame's handler adds, or when a shell call's arguments are malformed. A command's arguments are passed on
// as they came, for the dispatcher to read away from the main loop.
std::optional<BridgeCall> bridge_call(PostedMessage message, std::string_view token);

// The script put into the main frame before any page script: the frame's handler adds this run's token to
// every message, so a message from any other frame is refused.
std::string bridge_script(std::string_view token);

// The script that hands one event (its payload as JSON text) to the page.
std::string event_script(std::string_view name, std::string_view payload_json);

// Whether uri lies in the app's own origin (kavrel://app, any path).
bool in_app_origin(std::string_view uri);

// 48 random lower-case hexadecimal characters (the bridge token, an answer's id).
std::string random_token();

// Where a held answer is cut: the offsets at which its second and later parts begin. A cut falls after about
// `size` bytes, between two objects of an array that begin with the same key as its first (one seen within
// another `size` bytes: a list's rows are never split), else at the next character boundary, so that every
// part is whole UTF-8 text.
std::vector<std::size_t> answer_cuts(std::string_view text, std::size_t size);

// Large results waiting for the page to take them (main loop only). Each part is given out once; an answer
// goes with its last part, and one not taken whole (the page went away) is dropped after a minute.
class HeldAnswers {
  public:
    using Clock = std::chrono::steady_clock;
    // Keeps text and gives the reply that names it: "@", the id, ":" and the number of parts.
    std::string hold(std::string text, Clock::time_point now = Clock::now());
    // The part at index of the answer held under id, after the prefix; nothing for an unknown id, a part out
    // of range or one already taken.
    std::optional<std::string> take(std::string_view id, std::size_t index, std::string_view prefix = {},
                                    Clock::time_point now = Clock::now());
    std::size_t size() const { return held_.size(); }
    // The texts whose last part was taken since the last call, for the caller to free away from the main loop
    // (a million rows' text is hundreds of megabytes of pages to give back to the system).
    std::vector<std::string> let_go() { return std::exchange(taken_, {}); }
    // Drops the answers not taken whole within a minute.
    void drop_stale(Clock::time_point now = Clock::now());

  private:
    struct Held {
        std::string text;
        std::vector<std::size_t> bounds;  // 0, the cuts, the text's size
        std::vector<bool> taken;
        std::size_t left = 0;  // parts not taken yet
        Clock::time_point since;
    };
    std::map<std::string, Held, std::less<>> held_;
    std::vector<std::string> taken_;
};

}  // namespace kavrel::shell
