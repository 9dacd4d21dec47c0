#include "kavrel/shell/bridge.hpp"

#include <algorithm>

#include "kavrel/json/parse.hpp"
#include "kavrel/json/writer.hpp"
#include "kavrel/platform/random.hpp"
#include "kavrel/shell/call_parts.hpp"

namespace kavrel::shell {

namespace {

// Installed at document start in the main frame only. The token stays inside this closure: the handler of
// any other frame posts without it and is refused by the shell. Answers cross as JSON text and are parsed
// here: WebKit copies a string across at once, while a value of ten thousand rows takes it most of a second.
// For the same reason a call's arguments cross as the JSON text made here: read as a value, a million ids
// stood kavrel's main loop still for over a second; as text the loop only copies them, and a long text comes
// in parts so that no one message holds the loop for long. A held answer is asked for part by part, a few at
// a time: asked all at once, kavrel's main loop answered hundreds of parts in one go and stood still for a
// tenth of a second at a million rows. A part arrives as the reply's error message. Asked for raw, the answer
// is handed over unparsed, its parts as they arrive.
constexpr std::string_view kBridgeScript = R"JS((() => {
  const handlers = window.webkit && window.webkit.messageHandlers;
  const handler = handlers && handlers.kavrel;
  if (!handler) return;
  const post = handler.postMessage.bind(handler);
  const parse = JSON.parse;
  const stringify = JSON.stringify;
  const token = "@TOKEN@";
  const inFlight = 8;
  const part = (id, index) =>
    post({ token, message: { cmd: "answer_part", args: stringify({ id, index }) } }).then(
      () => Promise.reject(new Error("answer lost")),
      (e) => (e && typeof e.message === "string" && e.message.startsWith("=") ? e.message.slice(1) : Promise.reject(e)));
  const texts = (text) => {
    if (!text.startsWith("@")) return [text];
    const [id, count] = text.slice(1).split(":");
    const parts = [];
    for (let index = 0; index < Number(count); index++) {
      const before = index >= inFlight ? parts[index - inFlight].catch(() => {}) : Promise.resolve();
      parts.push(before.then(() => part(id, index)));
    }
    for (const p of parts) p.catch(() => {});  // a failure is the caller's, from the part it waits for
    return parts;
  };
  // A long argument text goes in parts of at most @PART@ characters (never between the halves of a pair),
  // one after the other under one id; the last part's reply is the call's.
  const callPart = @PART@;
  const callStart = Date.now().toString(36);
  let calls = 0;
  const send = (cmd, text) => {
    if (text.length <= callPart) return post({ token, message: { cmd, args: text } });
    const pieces = [];
    for (let at = 0; at < text.length; ) {
      let end = Math.min(at + callPart, text.length);
      const last = text.charCodeAt(end - 1);
      if (end < text.length && last >= 0xd800 && last <= 0xdbff) end--;
      pieces.push(text.slice(at, end));
      at = end;
    }
    const id = callStart + "-" + ++calls;
    let sent = Promise.resolve();
    pieces.forEach((args, index) => {
      const part = id + ":" + index + ":" + pieces.length;
      sent = sent.then(() => post({ token, message: { cmd, args, part } }));
    });
    return sent;
  };
  Object.defineProperty(handler, "postMessage", {
    value: ({ cmd, args, raw }) =>
      send(cmd, stringify(args ?? {}))
        .then(texts)
        .then((t) => (raw === true ? t : Promise.all(t).then((all) => parse(all.join(""))))),
  });
  // The handler's script object must outlive garbage collection, or the page would be handed a fresh one
  // without the token.
  Object.defineProperty(window, Symbol("kavrel"), { value: handler });
})();)JS";

std::string quoted(std::string_view s) {
    std::string out;
    json::append_string(out, s);
    return out;
}

}  // namespace

std::optional<BridgeCall> bridge_call(PostedMessage message, std::string_view token) {
    if (token.empty() || message.token != token) return std::nullopt;
    constexpr std::string_view kShellCalls[] = {"app_version", "autostart_enabled", "store_revision",
                                                "open_url",    "answer_part",       "automation_emit"};
    const bool shells = std::ranges::find(kShellCalls, message.cmd) != std::end(kShellCalls);
    if (!message.part.empty()) {
        if (shells) return std::nullopt;  // never sent in parts
        return CallPart{std::move(message.cmd), std::move(message.part), std::move(message.args_json)};
    }
    if (!shells) return CommandCall{std::move(message.cmd), std::move(message.args_json)};
    if (message.cmd == "app_version") return AppVersionQuery{};
    if (message.cmd == "autostart_enabled") return AutostartQuery{};
    if (message.cmd == "store_revision") return StoreRevisionQuery{};
    // The shell's own calls are read here; a command's arguments are read by the dispatcher, off the main
    // loop.
    json::ParseOptions options;
    options.max_depth = 128;
    options.reject_duplicate_keys = true;
    auto args = json::parse(message.args_json, options);
    if (!args) return std::nullopt;
    auto find = [&](std::string_view key) { return args->is_object() ? args->find(key) : nullptr; };
    auto text_arg = [&](std::string_view key) -> std::string {
        const json::Value* a = find(key);
        return a != nullptr && a->is_string() ? a->text : std::string();
    };
    if (message.cmd == "open_url") return OpenUrlCall{text_arg("url")};
    if (message.cmd == "answer_part") {
        const json::Value* index = find("index");
        if (index == nullptr || index->type != json::Type::Uint) return std::nullopt;
        return AnswerPartCall{text_arg("id"), static_cast<std::size_t>(index->uinteger)};
    }
    const json::Value* payload = find("payload");
    return AutomationEmit{text_arg("name"), payload != nullptr ? json::dump(*payload) : std::string("null")};
}

std::string bridge_script(std::string_view token) {
    std::string script(kBridgeScript);
    script.replace(script.find("@TOKEN@"), 7, token);
    const std::string part = std::to_string(kCallPart / 3);
    for (std::size_t at = script.find("@PART@"); at != std::string::npos; at = script.find("@PART@", at))
        script.replace(at, 6, part);
    return script;
}

std::string event_script(std::string_view name, std::string_view payload_json) {
    return "window.__kavrelEvent&&window.__kavrelEvent(" + quoted(name) + "," + std::string(payload_json) +
           ");";
}

bool in_app_origin(std::string_view uri) {
    if (!uri.starts_with(kAppOrigin)) return false;
    std::string_view rest = uri.substr(kAppOrigin.size());
    return rest.empty() || rest[0] == '/' || rest[0] == '?' || rest[0] == '#';
}

std::string random_token() {
    return platform::random_hex(24);
}

std::vector<std::size_t> answer_cuts(std::string_view text, std::size_t size) {
    // Between two objects of an array that begin with the first object's key: a brace, a comma, a brace, the
    // quoted key and a colon follow each other nowhere else (inside an object a quotation mark after a brace
    // closes a string, and a comma, brace, bracket or colon follows it).
    std::string between;
    if (text.starts_with("[{\"")) {
        std::size_t end = text.find('"', 3);
        if (end != std::string_view::npos && end > 3 &&
            text.substr(3, end - 3).find('\\') == std::string_view::npos)
            between = "},{" + std::string(text.substr(2, end - 1)) + ":";
    }
    std::vector<std::size_t> cuts;
    std::size_t at = size;
    while (at < text.size()) {
        std::size_t cut = between.empty() ? std::string_view::npos
                                          : text.substr(at, size + between.size() - 1).find(between);
        if (cut != std::string_view::npos) {
            cut += at + 2;  // the next part begins with the object
        } else {
            cut = at;
            while (cut < text.size() && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) ++cut;
        }
        if (cut >= text.size()) break;
        cuts.push_back(cut);
        at = cut + size;
    }
    return cuts;
}

namespace {
constexpr auto kAnswerKept = std::chrono::minutes(1);
}  // namespace

void HeldAnswers::drop_stale(Clock::time_point now) {
    std::erase_if(held_, [&](const auto& entry) { return now - entry.second.since > kAnswerKept; });
}

std::string HeldAnswers::hold(std::string text, Clock::time_point now) {
    drop_stale(now);
    Held held;
    held.bounds.push_back(0);
    for (std::size_t cut : answer_cuts(text, kAnswerPart)) held.bounds.push_back(cut);
    held.bounds.push_back(text.size());
    held.left = held.bounds.size() - 1;
    held.taken.assign(held.left, false);
    held.text = std::move(text);
    held.since = now;
    const std::size_t parts = held.left;
    std::string id = random_token();
    held_.emplace(id, std::move(held));
    return "@" + id + ":" + std::to_string(parts);
}

std::optional<std::string> HeldAnswers::take(std::string_view id, std::size_t index, std::string_view prefix,
                                             Clock::time_point now) {
    drop_stale(now);
    auto it = held_.find(id);
    if (it == held_.end() || index >= it->second.taken.size() || it->second.taken[index]) return std::nullopt;
    Held& held = it->second;
    held.taken[index] = true;
    const std::string_view text = std::string_view(held.text).substr(held.bounds[index]);
    std::string part;
    part.reserve(prefix.size() + held.bounds[index + 1] - held.bounds[index]);
    part.append(prefix).append(text.substr(0, held.bounds[index + 1] - held.bounds[index]));
    if (--held.left == 0) {
        taken_.push_back(std::move(held.text));
        held_.erase(it);
    }
    return part;
}

}  // namespace kavrel::shell
