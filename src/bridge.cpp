#include "kavrel/shell/bridge.hpp"

#include "kavrel/json/parse.hpp"
#include "kavrel/json/writer.hpp"
#include "kavrel/platform/random.hpp"

namespace kavrel::shell {

namespace {

// Installed at document start in the main frame only. The token stays inside this closure: the handler of
// any other frame posts without it and is refused by the shell. Answers cross as JSON text and are parsed
// here: WebKit copies a string across at once, while a value of ten thousand rows takes it most of a second.
// A large answer is fetched from the one-time address the reply names.
constexpr std::string_view kBridgeScript = R"JS((() => {
  const handlers = window.webkit && window.webkit.messageHandlers;
  const handler = handlers && handlers.kavrel;
  if (!handler) return;
  const post = handler.postMessage.bind(handler);
  const parse = JSON.parse;
  const get = window.fetch.bind(window);
  const token = "@TOKEN@";
  const fetched = (id) =>
    get("@ANSWER_PATH@" + id).then((r) => (r.ok ? r.text() : Promise.reject(new Error("answer lost"))));
  Object.defineProperty(handler, "postMessage", {
    value: (message) =>
      post({ token, message }).then((text) => (text.startsWith("@") ? fetched(text.slice(1)).then(parse) : parse(text))),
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

std::optional<BridgeCall> parse_bridge_message(std::string_view text, std::string_view token) {
    json::ParseOptions options;
    options.max_depth = 128;
    options.reject_duplicate_keys = true;
    auto v = json::parse(text, options);
    if (!v || !v->is_object()) return std::nullopt;
    const json::Value* t = v->find("token");
    if (t == nullptr || !t->is_string() || t->text != token || token.empty()) return std::nullopt;
    const json::Value* message = v->find("message");
    if (message == nullptr || !message->is_object()) return std::nullopt;
    const json::Value* cmd = message->find("cmd");
    if (cmd == nullptr || !cmd->is_string()) return std::nullopt;
    const json::Value* args = message->find("args");
    auto text_arg = [&](std::string_view key) -> std::string {
        const json::Value* a = args != nullptr && args->is_object() ? args->find(key) : nullptr;
        return a != nullptr && a->is_string() ? a->text : std::string();
    };
    if (cmd->text == "app_version") return AppVersionQuery{};
    if (cmd->text == "autostart_enabled") return AutostartQuery{};
    if (cmd->text == "open_url") return OpenUrlCall{text_arg("url")};
    if (cmd->text == "automation_emit") {
        const json::Value* payload = args != nullptr && args->is_object() ? args->find("payload") : nullptr;
        return AutomationEmit{text_arg("name"),
                              payload != nullptr ? json::dump(*payload) : std::string("null")};
    }
    return CommandCall{cmd->text, args != nullptr ? json::dump(*args) : std::string("{}")};
}

std::string bridge_script(std::string_view token) {
    std::string script(kBridgeScript);
    script.replace(script.find("@TOKEN@"), 7, token);
    script.replace(script.find("@ANSWER_PATH@"), 13, kAnswerPath);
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

namespace {
constexpr auto kAnswerKept = std::chrono::minutes(1);
}  // namespace

void HeldAnswers::drop_stale(Clock::time_point now) {
    std::erase_if(held_, [&](const auto& entry) { return now - entry.second.since > kAnswerKept; });
}

std::string HeldAnswers::hold(std::string text, Clock::time_point now) {
    drop_stale(now);
    std::string id = random_token();
    held_.emplace(id, Held{std::move(text), now});
    return "@" + id;
}

std::optional<std::string> HeldAnswers::take(std::string_view path, Clock::time_point now) {
    drop_stale(now);
    if (!path.starts_with(kAnswerPath)) return std::nullopt;
    auto it = held_.find(path.substr(kAnswerPath.size()));
    if (it == held_.end()) return std::nullopt;
    std::string text = std::move(it->second.text);
    held_.erase(it);
    return text;
}

}  // namespace kavrel::shell
