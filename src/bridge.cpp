#include "kavrel/shell/bridge.hpp"

#include "kavrel/json/parse.hpp"
#include "kavrel/json/writer.hpp"

namespace kavrel::shell {

namespace {

// Installed at document start in the main frame only. The token stays inside this closure, so a message
// posted by any other frame is refused by the shell.
constexpr std::string_view kBridgeScript = R"JS((() => {
  if (window.__kavrel) return;
  const token = "@TOKEN@";
  const handler = window.webkit.messageHandlers.kavrel;
  const listeners = new Map();
  const post = (message) =>
    handler.postMessage(Object.assign({ token }, message)).then((text) => {
      const reply = JSON.parse(text);
      if (reply.ok) return reply.value;
      throw reply.error;
    });
  const emit = (name, payload) => {
    const set = listeners.get(name);
    if (!set) return;
    for (const fn of [...set]) {
      try { fn(payload); } catch (e) { console.error(e); }
    }
  };
  const listen = (name, fn) => {
    let set = listeners.get(name);
    if (!set) listeners.set(name, (set = new Set()));
    const entry = (payload) => fn(payload);
    set.add(entry);
    return Promise.resolve(() => set.delete(entry));
  };
  Object.defineProperty(window, "__kavrel", {
    value: Object.freeze({
      invoke: (cmd, args) => post({ cmd: String(cmd), args: args === undefined ? {} : args }),
      listen,
      appVersion: () => post({ query: "appVersion" }),
      autostartEnabled: () => post({ query: "autostartEnabled" }),
      openUrl: (url) => post({ query: "openUrl", url: String(url) }),
      emit,
      automationEmit: (name, payload) => post({ query: "automationEmit", name: String(name), payload }),
    }),
  });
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
    if (const json::Value* cmd = v->find("cmd")) {
        if (!cmd->is_string()) return std::nullopt;
        const json::Value* args = v->find("args");
        return CommandCall{cmd->text, args ? json::dump(*args) : std::string("{}")};
    }
    const json::Value* query = v->find("query");
    if (query == nullptr || !query->is_string()) return std::nullopt;
    if (query->text == "appVersion") return AppVersionQuery{};
    if (query->text == "autostartEnabled") return AutostartQuery{};
    if (query->text == "openUrl") {
        const json::Value* url = v->find("url");
        if (url == nullptr || !url->is_string()) return std::nullopt;
        return OpenUrlCall{url->text};
    }
    if (query->text == "automationEmit") {
        const json::Value* name = v->find("name");
        const json::Value* payload = v->find("payload");
        if (name == nullptr || !name->is_string() || payload == nullptr) return std::nullopt;
        return AutomationEmit{name->text, json::dump(*payload)};
    }
    return std::nullopt;
}

std::string bridge_script(std::string_view token) {
    std::string script(kBridgeScript);
    script.replace(script.find("@TOKEN@"), 7, token);
    return script;
}

std::string reply_ok(std::string_view value_json) {
    return std::string(R"({"ok":true,"value":)") + std::string(value_json) + "}";
}

std::string reply_error(std::string_view text) {
    return R"({"ok":false,"error":)" + quoted(text) + "}";
}

std::string event_script(std::string_view name, std::string_view payload_json) {
    return "window.__kavrel&&window.__kavrel.emit(" + quoted(name) + "," + std::string(payload_json) + ");";
}

bool in_app_origin(std::string_view uri) {
    if (!uri.starts_with(kAppOrigin)) return false;
    std::string_view rest = uri.substr(kAppOrigin.size());
    return rest.empty() || rest[0] == '/' || rest[0] == '?' || rest[0] == '#';
}

}  // namespace kavrel::shell
