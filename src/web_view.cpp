#include "web_view.hpp"

#include <libsoup/soup.h>
#include <malloc.h>

#include <cstdio>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "kavrel/commands/shell_queries.hpp"
#include "kavrel/commands/user_words.hpp"
#include "kavrel/core/app_core.hpp"
#include "kavrel/shell/assets.hpp"
#include "kavrel/shell/bridge.hpp"
#include "kavrel/shell/posted_message.hpp"
#include "option_menu.hpp"
#include "page_focus.hpp"

namespace kavrel::shell {

namespace {

// The text as GBytes, without a copy; the text is freed once nothing holds it.
GBytes* bytes_taking(std::string text) {
    auto* owned = new std::string(std::move(text));
    return g_bytes_new_with_free_func(
        owned->data(), owned->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, owned);
}

void not_found(WebKitURISchemeRequest* request) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
}

// Answers with bytes (taken over), read by WebKit in place, and the headers after the type.
void respond(WebKitURISchemeRequest* request, GBytes* bytes, const std::string& type,
             const std::vector<std::pair<std::string, std::string>>& headers) {
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    WebKitURISchemeResponse* response =
        webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
    // WebKit takes the bare type here; "; charset=…" would leave the response without a type, and with
    // nosniff a style sheet without one is dropped. The full value goes into the header.
    const std::string mime = type.substr(0, type.find(';'));
    webkit_uri_scheme_response_set_content_type(response, mime.c_str());
    webkit_uri_scheme_response_set_status(response, 200, nullptr);
    SoupMessageHeaders* head = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(head, "Content-Type", type.c_str());
    for (const auto& [name, value] : headers) soup_message_headers_append(head, name.c_str(), value.c_str());
    soup_message_headers_append(head, "X-Content-Type-Options", "nosniff");
    webkit_uri_scheme_response_set_http_headers(response, head);  // takes the headers
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
    g_bytes_unref(bytes);
}

// A long list's answer leaves the allocator's arenas holding what the command built (its rows and text). The
// texts the page has taken are freed here too, off the main loop.
rt::Task<void> give_back_memory(rt::Runtime* runtime, std::vector<std::string> texts) {
    auto trim = [&texts] {
        texts.clear();
        ::malloc_trim(0);
    };
    co_await runtime->blocking(trim);
}

// The app's own files.
void serve_request(WebKitURISchemeRequest* request, gpointer) {
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    const char* raw_path = webkit_uri_scheme_request_get_path(request);
    const std::string_view path = raw_path != nullptr ? raw_path : "/";
    if (uri == nullptr || !in_app_origin(uri)) return not_found(request);
    auto served = serve(app_assets, path);
    if (!served) return not_found(request);
    std::vector<std::pair<std::string, std::string>> headers;
    if (served->csp) headers.emplace_back("Content-Security-Policy", *served->csp);
    respond(request, bytes_taking(std::move(served->body)), std::string(served->content_type), headers);
}

void refuse_download(WebKitWebContext*, WebKitDownload* download, gpointer) {
    webkit_download_cancel(download);
}

gboolean decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                       gpointer) {
    switch (type) {
        case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
            auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
            WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
            const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
            if (uri != nullptr && in_app_origin(uri))
                webkit_policy_decision_use(decision);
            else
                webkit_policy_decision_ignore(decision);
            return TRUE;
        }
        case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
            webkit_policy_decision_ignore(decision);
            return TRUE;
        case WEBKIT_POLICY_DECISION_TYPE_RESPONSE: {
            auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
            if (!webkit_response_policy_decision_is_mime_type_supported(response))
                webkit_policy_decision_ignore(decision);  // would be a download
            else
                webkit_policy_decision_use(decision);
            return TRUE;
        }
    }
    return FALSE;
}

GtkWidget* refuse_new_view(WebKitWebView*, WebKitNavigationAction*, gpointer) {
    return nullptr;
}

// One pending answer: the reply handle and the script context it belongs to.
struct PendingReply {
    WebKitScriptMessageReply* reply;
    JSCContext* context;

    // The command's result as JSON text, which the frame's bridge script parses into the value. WebKit
    // reads the text in place and makes its own string of it; the text is let go right after.
    void value(std::string json) {
        GBytes* bytes = bytes_taking(std::move(json));
        JSCValue* v = jsc_value_new_string_from_bytes(context, bytes);
        g_bytes_unref(bytes);
        webkit_script_message_reply_return_value(reply, v);
        g_object_unref(v);
        finish();
    }
    // The failure's text, which the page receives as the error's message; also how a held answer's part
    // crosses.
    void error(const std::string& text) {
        webkit_script_message_reply_return_error_message(reply, text.c_str());
        finish();
    }

  private:
    void finish() {
        webkit_script_message_reply_unref(reply);
        g_object_unref(context);
        delete this;
    }
};

// Answers one call on the main loop; a large result is held for the page to take in parts.
void answer(PendingReply* pending, commands::Answer result, HeldAnswers* answers) {
    on_main_loop([pending, result = std::move(result), answers]() mutable {
        if (!result)
            pending->error(commands::failure_for_page(result.error()));
        else if (result->size() >= kHeldAnswer)
            pending->value(answers->hold(std::move(*result)));
        else
            pending->value(std::move(*result));
    });
}

void run_command(BridgeHost* host, PendingReply* pending, CommandCall call) {
    HeldAnswers* answers = &host->answers;
    commands::dispatch_detached(
        *host->table, host->context, std::move(call.name), std::move(call.args_json),
        [pending, answers](commands::Answer a) { answer(pending, std::move(a), answers); });
}

gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                    gpointer data) {
    auto* host = static_cast<BridgeHost*>(data);
    auto* pending = new PendingReply{webkit_script_message_reply_ref(reply),
                                     JSC_CONTEXT(g_object_ref(jsc_value_get_context(value)))};
    // Only the message's texts are copied here; a command's arguments are read on the runtime.
    auto posted = read_posted_message(value);
    auto call = posted ? bridge_call(std::move(*posted), host->token) : std::nullopt;
    const char* page = host->view != nullptr ? webkit_web_view_get_uri(host->view) : nullptr;
    if (page == nullptr || !in_app_origin(page)) call.reset();
    if (!call) {
        pending->error(std::string(kNotAllowed));
        return TRUE;
    }
    std::visit(
        [&](auto& c) {
            using T = std::decay_t<decltype(c)>;
            if constexpr (std::is_same_v<T, CommandCall>) {
                run_command(host, pending, std::move(c));
            } else if constexpr (std::is_same_v<T, CallPart>) {
                auto whole = host->calls.add(std::move(c));
                if (!whole)
                    pending->error(whole.error());
                else if (*whole)
                    run_command(host, pending, std::move(**whole));
                else
                    pending->value("null");  // more parts to come
            } else if constexpr (std::is_same_v<T, AppVersionQuery>) {
                pending->value("\"" + host->context.core->config.version + "\"");
            } else if constexpr (std::is_same_v<T, AutostartQuery>) {
                pending->value(commands::autostart_enabled(host->config_home) ? "true" : "false");
            } else if constexpr (std::is_same_v<T, StoreRevisionQuery>) {
                pending->value(
                    std::to_string(host->context.core->store_revision->load(std::memory_order_acquire)));
            } else if constexpr (std::is_same_v<T, OpenUrlCall>) {
                if (!commands::open_url_allowed(c.url)) {
                    pending->error("url not allowed by the scope");
                    return;
                }
                GError* error = nullptr;
                if (!g_app_info_launch_default_for_uri(c.url.c_str(), nullptr, &error)) {
                    std::string why = error != nullptr ? error->message : "failed";
                    g_clear_error(&error);
                    pending->error(why);
                    return;
                }
                pending->value("null");
            } else if constexpr (std::is_same_v<T, AnswerPartCall>) {
                auto part = host->answers.take(c.id, c.index, "=");
                if (!part) {
                    pending->value("null");
                    return;
                }
                pending->error(*part);
                // The last part let a long list's text go; the memory it took goes back to the system.
                auto texts = host->answers.let_go();
                rt::Runtime* runtime = host->context.runtime;
                if (!texts.empty() && runtime != nullptr)
                    runtime->spawn(give_back_memory(runtime, std::move(texts)));
            } else if constexpr (std::is_same_v<T, AutomationEmit>) {
                if (!host->automation) {
                    pending->error(std::string(kNotAllowed));
                    return;
                }
                // Published from a runtime thread, as the core publishes.
                auto emitter = host->emitter;
                asio::post(
                    host->context.runtime->executor(),
                    [emitter, name = std::move(c.name), payload = std::move(c.payload_json)]() mutable {
                        emitter->emit(std::move(name), std::move(payload));
                    });
                pending->value("null");
            }
        },
        *call);
    return TRUE;
}

// A page that went away in the middle of a long call, or before it took a long answer, leaves its text
// behind: the sweep lets it go a minute later even when no other call ever comes.
constexpr guint kSweepSeconds = 10;

gboolean sweep_bridge(gpointer data) {
    auto* host = static_cast<BridgeHost*>(data);
    host->calls.drop_stale();
    host->answers.drop_stale();
    return G_SOURCE_CONTINUE;
}

}  // namespace

WebKitWebContext* create_web_context() {
    // Memory is given back from a third of the limit on (non-critical: caches, then a collection), a critical
    // release from half; the process is never killed for its size. A million proxies shown take about 330 MB.
    WebKitMemoryPressureSettings* pressure = webkit_memory_pressure_settings_new();
    webkit_memory_pressure_settings_set_memory_limit(pressure, 1500);
    webkit_memory_pressure_settings_set_conservative_threshold(pressure, 0.33);
    webkit_memory_pressure_settings_set_strict_threshold(pressure, 0.5);
    webkit_memory_pressure_settings_set_kill_threshold(pressure, 0);
    webkit_memory_pressure_settings_set_poll_interval(pressure, 5);
    auto* context = WEBKIT_WEB_CONTEXT(
        g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "memory-pressure-settings", pressure, nullptr));
    webkit_memory_pressure_settings_free(pressure);
    return context;
}

void register_app_scheme(WebKitWebContext* context) {
    webkit_web_context_register_uri_scheme(context, "kavrel", serve_request, nullptr, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security, "kavrel");
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "kavrel");
    g_signal_connect(context, "download-started", G_CALLBACK(refuse_download), nullptr);
}

WebKitWebView* create_main_view(WebKitWebContext* context, BridgeHost* host, bool automation) {
    WebKitUserContentManager* content = webkit_user_content_manager_new();
    const std::string script = bridge_script(host->token);
    WebKitUserScript* user_script =
        webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, user_script);
    webkit_user_script_unref(user_script);
    g_signal_connect(content, "script-message-with-reply-received::kavrel", G_CALLBACK(on_message), host);
    webkit_user_content_manager_register_script_message_handler_with_reply(content, "kavrel", nullptr);

    auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                              "user-content-manager", content, "is-controlled-by-automation",
                                              automation ? TRUE : FALSE, nullptr));
    g_object_unref(content);
    g_signal_connect(view, "decide-policy", G_CALLBACK(decide_policy), nullptr);
    g_signal_connect(view, "create", G_CALLBACK(refuse_new_view), nullptr);
    use_own_option_menu(view);
    hear_page_focus_again(view);
    const guint sweep = g_timeout_add_seconds(kSweepSeconds, sweep_bridge, host);
    g_signal_connect(view, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer source) {
                         g_source_remove(GPOINTER_TO_UINT(source));
                     }),
                     GUINT_TO_POINTER(sweep));
    return view;
}

void load_app(WebKitWebView* view) {
    webkit_web_view_load_uri(view, "kavrel://app/index.html");
}

}  // namespace kavrel::shell
