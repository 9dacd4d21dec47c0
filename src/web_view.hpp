#pragma once

#include <webkit2/webkit2.h>

#include <filesystem>
#include <memory>
#include <string>

#include "gtk_ports.hpp"
#include "kavrel/commands/dispatcher.hpp"
#include "kavrel/shell/bridge.hpp"
#include "kavrel/shell/call_parts.hpp"

// The one web view: the app's own scheme, the refusals of every other address, and the command bridge.
namespace kavrel::shell {

// Whatever the bridge carries in one call, the dispatcher reads within its bound.
static_assert(kCallParts * kCallPart <= commands::kLargestArgument);

// What the bridge answers with; lives as long as the view.
struct BridgeHost {
    const commands::Table* table = nullptr;
    commands::Context context;
    std::string token;  // this run's bridge token (random)
    bool automation = false;
    std::shared_ptr<PageEmitter> emitter;
    std::filesystem::path config_home;  // where the log-on entry lives
    WebKitWebView* view = nullptr;      // answered only while it shows the app's origin
    HeldAnswers answers;                // large results until the page has taken them
    CallParts calls{[this](std::string_view name) {
        return commands::too_large_refusal(*table, name);
    }};  // long calls until their last part came
};

// The web context of the window (it lives as long as the program): its web process gives memory back once it
// holds about 500 MB, looked at every 5 s. A long list's text that a page left behind is then freed within
// seconds; left to the JavaScript engine's own timing, a 250 MB text could stay until the page next did
// something.
WebKitWebContext* create_web_context();

// Registers the kavrel scheme (secure, CORS-enabled) on context, served from the embedded table, and
// refuses downloads.
void register_app_scheme(WebKitWebContext* context);

// The view with its user script, message handler and navigation policy; automation marks a view that
// WebDriver may drive. The page is not loaded yet.
WebKitWebView* create_main_view(WebKitWebContext* context, BridgeHost* host, bool automation);

// Loads the app's page.
void load_app(WebKitWebView* view);

}  // namespace kavrel::shell
