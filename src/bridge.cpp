#include "kavrel/shell/bridge.hpp"

#include "kavrel/json/parse.hpp"
#include "kavrel/json/writer.hpp"

namespace kavrel::shell {

namespace {

// Installed at document start in the main frame only. The token stays inside this closure: the handler of
// any other frame posts without it and is refused by the shell. Answers cross as JSON text and are parsed
// here: WebKit copies a string across at once, while a value of ten thousand rows takes it most of a second.
constexpr std::string_view kBridgeScript = R"JS((() => {
  const handlers = window.webkit && window.webkit.messageHandlers;
  const handler = handlers && handlers.kavrel;
  if (!handler) return;
  const post = handler.postMessage.bind(handler);
  const parse = JSON.parse;
  const token = "@TOKEN@";
  Object.defineProperty(handler, "postMessage", {
    value: (message) => post({ token, message }).then((text) => parse(text)),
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

}  // namespace kavrel::shell
