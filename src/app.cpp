#include "app.hpp"

#include <gtk/gtk.h>
#include <sodium.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cstdio>
#include <future>
#include <memory>
#include <string>
#include <system_error>
#include <utility>

#include "activation.hpp"
#include "desktop.hpp"
#include "gtk_ports.hpp"
#include "kavrel/commands/app_config.hpp"
#include "kavrel/commands/desktop_ports.hpp"
#include "kavrel/commands/identity.hpp"
#include "kavrel/commands/net_ports.hpp"
#include "kavrel/commands/tray.hpp"
#include "kavrel/core/app_core.hpp"
#include "kavrel/core/connect/connect.hpp"
#include "kavrel/core/connect/local_engine.hpp"
#include "kavrel/core/connect/service_client.hpp"
#include "kavrel/core/startup/tasks.hpp"
#include "kavrel/desktop_proxy/guard.hpp"
#include "kavrel/desktop_proxy/linux_system_proxy.hpp"
#include "kavrel/platform/xdg.hpp"
#include "kavrel/shell/autostart.hpp"
#include "kavrel/shell/window_size.hpp"
#include "session_end.hpp"
#include "single_instance.hpp"
#include "web_view.hpp"

namespace kavrel::shell {

namespace {

inline constexpr std::string_view kNoInstallDir = "không xác định được thư mục cài app";
inline constexpr std::string_view kNoDataDir = "không xác định được thư mục dữ liệu";
inline constexpr std::string_view kCannotOpen = "ZEVRIN Kavrel không mở được:";
// Why the session manager waits for the program when asked while it is ending (in the tray's language).
inline constexpr std::string_view kEndingVi = "Đang ngắt kết nối và trả lại cài đặt proxy";
inline constexpr std::string_view kEndingEn = "Disconnecting and restoring the proxy settings";
// The longest wait for the connection to end once the display is gone (a service stop request takes 10 s).
inline constexpr std::chrono::seconds kDisplayLostWait{30};

struct App {
    Options options;
    GtkApplication* gtk = nullptr;
    GSimpleAction* ending = nullptr;  // kEndingAction: a start meanwhile waits for the name, not for us
    commands::Table table = commands::make_table();
    std::shared_ptr<commands::ShellState> shell = std::make_shared<commands::ShellState>();
    std::shared_ptr<PageEmitter> emitter = std::make_shared<PageEmitter>();
    std::shared_ptr<core::AppCore> core;
    std::shared_ptr<Desktop> desktop;
    BridgeHost bridge;
    GtkWidget* window = nullptr;
    WebKitWebView* view = nullptr;
    StartToken start_token;  // this start's, handed to the running kavrel by a second start
    StartToken heard_token;  // a second start's, until its activation shows the window
    TokenHeard hear_token = [this](StartToken token) { heard_token = std::move(token); };
    bool minimized = false;  // closed into a minimize, not yet seen active again
    bool set_up = false;
    bool quitting = false;
    bool loop_ended = false;          // GtkApplication has shut down
    guint logout_inhibit = 0;         // held while a log-out waits for the shutdown
    GMainLoop* after_loop = nullptr;  // runs while a shutdown finishes after the application's loop ended
    std::unique_ptr<EndSignals> end_signals;
    std::function<void()> display_lost;
    int exit_code = 0;
    // Last, so that it stops its tasks before the table and the core they use go away.
    rt::Runtime runtime;
};

void show_startup_error(const std::string& text) {
    const std::string message = std::string(kCannotOpen) + "\n\n" + text;
    std::fprintf(stderr, "%s\n", message.c_str());
    GtkWidget* box = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR, GTK_BUTTONS_OK,
                                            "%s", message.c_str());
    gtk_window_set_title(GTK_WINDOW(box), std::string(commands::kProductName).c_str());
    gtk_dialog_run(GTK_DIALOG(box));
    gtk_widget_destroy(box);
}

// token: the start's that asks for the window, which lets the compositor raise it.
void show_main_window(App& app, const StartToken& token = {}) {
    if (app.window == nullptr) return;
    GtkWindow* window = GTK_WINDOW(app.window);
    // xdg-shell has no request that brings a minimized window back, and a compositor without a window list
    // (weston) leaves the user none: the window is mapped anew instead, which every compositor shows.
    if (app.minimized && on_wayland(app.window)) gtk_widget_hide(app.window);
    app.minimized = false;
    use_start_token(window, token);
    gtk_window_deiconify(window);
    gtk_widget_show_all(app.window);
    gtk_window_present(window);
}

// The window's size from the monitor's work area, centred on it; without a monitor it keeps its size.
void size_main_window(GtkWidget* window) {
    gtk_widget_realize(window);
    GdkDisplay* display = gtk_widget_get_display(window);
    GdkMonitor* monitor = gdk_display_get_monitor_at_window(display, gtk_widget_get_window(window));
    if (monitor == nullptr) monitor = gdk_display_get_primary_monitor(display);
    if (monitor == nullptr) return;
    GdkRectangle area{};
    gdk_monitor_get_workarea(monitor, &area);
    const int scale = std::max(1, gdk_monitor_get_scale_factor(monitor));
    // GTK gives the work area in logical pixels already; the formula takes physical ones and the scale.
    WindowSize size = window_size(static_cast<std::uint32_t>(area.width * scale),
                                  static_cast<std::uint32_t>(area.height * scale), scale);
    gtk_window_resize(GTK_WINDOW(window), size.width, size.height);
    gtk_window_move(GTK_WINDOW(window), area.x + (area.width - size.width) / 2,
                    area.y + (area.height - size.height) / 2);
}

// Main loop: a start from now on waits until this one has ended instead of asking it for its window.
void mark_ending(App& app) {
    g_simple_action_set_state(app.ending, g_variant_new_boolean(TRUE));
}

// Ends the program with 0 from any thread: the hold taken at set-up is given back once.
void quit_app(App& app) {
    on_main_loop([&app] {
        if (app.quitting) return;
        app.quitting = true;
        mark_ending(app);
        if (app.logout_inhibit != 0 && !app.loop_ended) {
            gtk_application_uninhibit(app.gtk, app.logout_inhibit);
            // Sent before the process ends, so the log-out goes on at once.
            GDBusConnection* bus = g_application_get_dbus_connection(G_APPLICATION(app.gtk));
            if (bus != nullptr) g_dbus_connection_flush_sync(bus, nullptr, nullptr);
        }
        app.logout_inhibit = 0;
        g_application_release(G_APPLICATION(app.gtk));
        g_application_quit(G_APPLICATION(app.gtk));
        if (app.after_loop != nullptr) g_main_loop_quit(app.after_loop);
    });
}

// The session ends (a signal, the session manager): the same end as the tray's Quit, once.
void end_with_session(App& app) {
    if (app.desktop)
        app.desktop->quit();
    else
        quit_app(app);
}

// The session manager asks whether the session may end. The user may still cancel the log-out (another
// program's inhibitor, "Cancel"), so nothing ends here: GTK answers yes, and the connection ends at the end
// itself (EndSession or Stop, after which GTK ends the application's loop). Only a shutdown already under
// way, which the session's end would cut short, makes the log-out wait.
void on_query_end(GtkApplication*, gpointer data) {
    auto& app = *static_cast<App*>(data);
    if (app.logout_inhibit != 0 || app.quitting || !app.core || !app.desktop || !app.desktop->quitting())
        return;
    const bool english =
        commands::tray_language_is_english(app.core->settings_snapshot(), commands::desktop_ui_language());
    app.logout_inhibit = gtk_application_inhibit(app.gtk, nullptr, GTK_APPLICATION_INHIBIT_LOGOUT,
                                                 std::string(english ? kEndingEn : kEndingVi).c_str());
}

// The X display went away with the session: no main loop can run any more, so the connection ends here and
// the caller waits for it, a while at most.
void end_without_the_display(App& app) {
    if (!app.core || app.quitting) return;
    auto done = std::make_shared<std::promise<void>>();
    auto ended = done->get_future();
    app.runtime.spawn(
        [](std::shared_ptr<core::AppCore> core, std::shared_ptr<std::promise<void>> done) -> rt::Task<void> {
            auto ending = core::shutdown(std::move(core));
            co_await std::move(ending);
            done->set_value();
        }(app.core, done));
    ended.wait_for(kDisplayLostWait);
}

// The session manager ends the application's loop itself at the session's end (EndSession, Stop), before or
// while the connection ends: the program still ends only once the shutdown has run, as after the tray's Quit.
void finish_after_loop(App& app) {
    app.loop_ended = true;
    if (app.quitting || !app.core) return;
    app.after_loop = g_main_loop_new(nullptr, FALSE);
    end_with_session(app);
    if (!app.quitting) g_main_loop_run(app.after_loop);
    g_main_loop_unref(app.after_loop);
    app.after_loop = nullptr;
}

// Closing hides the window into the tray; where no tray shows kavrel, a hidden window could be found again
// only by starting kavrel once more, so it is minimized instead and stays in the desktop's window list.
gboolean close_to_tray(GtkWidget* window, GdkEvent*, gpointer data) {
    auto& app = *static_cast<App*>(data);
    if (app.shell->tray_shown) {
        gtk_widget_hide(window);
    } else {
        gtk_window_iconify(GTK_WINDOW(window));
        app.minimized = true;
    }
    return TRUE;
}

// Brought back by the desktop itself (its window list): no longer minimized.
void follow_active(GtkWindow* window, GParamSpec*, gpointer data) {
    if (gtk_window_is_active(window)) static_cast<App*>(data)->minimized = false;
}

// The window is named after the page shown, as the page names itself; the product's name while it has none.
void follow_page_title(WebKitWebView* view, GParamSpec*, gpointer window) {
    const char* title = webkit_web_view_get_title(view);
    const std::string name = title != nullptr && *title != '\0' ? title : std::string(commands::kProductName);
    gtk_window_set_title(GTK_WINDOW(window), name.c_str());
}

WebKitWebView* automation_view(WebKitAutomationSession*, gpointer data) {
    return static_cast<App*>(data)->view;
}

void automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, "kavrel");
    webkit_application_info_set_version(info, 1, 10, 0);
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view", G_CALLBACK(automation_view), data);
}

std::shared_ptr<core::DialogOps> file_dialogs(App& app) {
    const Options& o = app.options;
    if (o.automation && (o.save_as || o.open))
        return std::make_shared<commands::FileDialogs>(o.save_as, o.open);
    return std::make_shared<GtkFileDialogs>([&app] { return app.window ? GTK_WINDOW(app.window) : nullptr; });
}

std::expected<void, std::string> setup_app(App& app) {
    auto data_dir = platform::data_dir();
    if (!data_dir) return std::unexpected(std::string(kNoDataDir));
    std::error_code ec;
    auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return std::unexpected(ec.message());
    if (!exe.has_parent_path() || exe.parent_path() == exe)
        return std::unexpected(std::string(kNoInstallDir));
    const std::filesystem::path install_dir = exe.parent_path();
    auto seal_key = platform::seal_key_file();
    auto values_file = platform::system_proxy_values_file();
    if (!seal_key || !values_file) return std::unexpected(std::string(kNoDataDir));

    auto config_home = platform::config_dir();
    if (!config_home) return std::unexpected(std::string(kNoDataDir));
    app.desktop =
        std::make_shared<Desktop>(DesktopHooks{[&app] { show_main_window(app); }, [&app] { quit_app(app); },
                                               [&app] { mark_ending(app); }},
                                  autostart_file(config_home->parent_path()), exe);

    core::CorePlatform ports{
        std::make_shared<core::LinuxServiceControl>(),
        std::make_shared<desktop_proxy::LinuxSystemProxy>(*values_file, true,
                                                          desktop_proxy::DesktopSession::from_environment(),
                                                          install_dir / desktop_proxy::kProxyGuardProgram),
        std::make_shared<ShellEventSink>(std::make_shared<WebEventSink>(app.emitter), app.desktop),
        std::make_shared<core::LocalEngineOps>(install_dir / "sing-box"),
        nullptr,  // the network port, made below from the configuration
        std::make_shared<GtkClipboardWriter>(),
        std::make_shared<commands::ProcAppList>(),
        app.desktop,
        file_dialogs(app),
        &app.runtime,
    };
    core::CoreConfig config = commands::product_core_config(install_dir, *seal_key);
    config.version = app.options.version;
    if (app.options.test_config) {
        auto applied = commands::apply_test_config(*app.options.test_config, config);
        if (!applied) return std::unexpected(applied.error());
    }
    ports.net = std::make_shared<commands::NetPorts>(config, app.runtime);
    auto opened = core::AppCore::open(*data_dir, std::move(ports), std::move(config));
    if (!opened) return std::unexpected(opened.error());
    app.core = std::move(*opened);

    WebKitWebContext* context = create_web_context();
    webkit_web_context_set_preferred_languages(context, g_get_language_names());
    // One local page: no page cache or large memory caches are worth their memory.
    webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    register_app_scheme(context);
    if (app.options.automation) {
        webkit_web_context_set_automation_allowed(context, TRUE);
        g_signal_connect(context, "automation-started", G_CALLBACK(automation_started), &app);
    }
    app.bridge.table = &app.table;
    app.bridge.context =
        commands::Context{app.core, &app.runtime, app.shell,
                          [emitter = app.emitter](std::string_view name, std::string payload) {
                              emitter->emit(std::string(name), std::move(payload));
                          },
                          [&app] { quit_app(app); }};
    app.bridge.token = random_token();
    app.bridge.automation = app.options.automation;
    app.bridge.emitter = app.emitter;
    app.bridge.config_home = platform::config_dir().value_or("").parent_path();
    app.view = create_main_view(context, &app.bridge, app.options.automation);
    app.bridge.view = app.view;
    app.emitter->attach(app.view);

    app.window = gtk_application_window_new(app.gtk);
    gtk_window_set_title(GTK_WINDOW(app.window), std::string(commands::kProductName).c_str());
    gtk_window_set_default_size(GTK_WINDOW(app.window), 1280, 800);
    GdkGeometry min{};
    min.min_width = 760;
    min.min_height = 520;
    gtk_window_set_geometry_hints(GTK_WINDOW(app.window), nullptr, &min, GDK_HINT_MIN_SIZE);
    gtk_window_set_position(GTK_WINDOW(app.window), GTK_WIN_POS_CENTER);
    gtk_container_add(GTK_CONTAINER(app.window), GTK_WIDGET(app.view));
    g_signal_connect(app.window, "delete-event", G_CALLBACK(close_to_tray), &app);
    g_signal_connect(app.window, "notify::is-active", G_CALLBACK(follow_active), &app);
    g_signal_connect(app.view, "notify::title", G_CALLBACK(follow_page_title), app.window);
    load_app(app.view);
    size_main_window(app.window);
    app.desktop->start(&app.table, app.bridge.context);
    app.display_lost = [&app] { end_without_the_display(app); };
    end_when_the_display_goes(&app.display_lost);
    core::start_startup_tasks(app.core, app.runtime);
    if (!app.options.autostart) show_main_window(app, app.start_token);
    return {};
}

void on_activate(GtkApplication*, gpointer data) {
    auto& app = *static_cast<App*>(data);
    if (app.set_up) {
        // A second launch: the running instance comes to the front; its arguments are not read.
        show_main_window(app, std::exchange(app.heard_token, {}));
        return;
    }
    app.set_up = true;
    g_application_hold(G_APPLICATION(app.gtk));  // closing the window only hides it
    app.end_signals = std::make_unique<EndSignals>([&app] { end_with_session(app); });
    auto result = setup_app(app);
    if (!result) {
        show_startup_error(result.error());
        app.exit_code = 1;
        g_application_release(G_APPLICATION(app.gtk));
        g_application_quit(G_APPLICATION(app.gtk));
    }
}

}  // namespace

int run(const Options& options) {
    if (sodium_init() < 0) return 101;
    int code = 0;
    std::size_t left_behind = 0;
    {
        App app;
        app.options = options;
        // Before the bus below starts a thread that could read the environment.
        app.start_token = take_start_token();
        // Any later start may take the name over from this one should it stop answering.
        const auto flags = static_cast<GApplicationFlags>(
            G_APPLICATION_ALLOW_REPLACEMENT |
            (settle_instance(platform::kAppId) == StartAs::Replacing ? G_APPLICATION_REPLACE : 0));
        app.gtk =
            new_application(std::string(platform::kAppId).c_str(), flags, &app.start_token, &app.hear_token);
        app.ending = g_simple_action_new_stateful(std::string(kEndingAction).c_str(), nullptr,
                                                  g_variant_new_boolean(FALSE));
        g_action_map_add_action(G_ACTION_MAP(app.gtk), G_ACTION(app.ending));
        g_signal_connect(app.gtk, "activate", G_CALLBACK(on_activate), &app);
        // Told of the end of session only once registered with the session manager.
        if (session_manager_present()) {
            g_object_set(app.gtk, "register-session", TRUE, nullptr);
            g_signal_connect(app.gtk, "query-end", G_CALLBACK(on_query_end), &app);
        }
        char program[] = "kavrel";
        char* argv[] = {program, nullptr};
        int status = g_application_run(G_APPLICATION(app.gtk), 1, argv);
        finish_after_loop(app);
        app.end_signals.reset();
        if (app.window != nullptr) gtk_widget_destroy(app.window);
        g_object_unref(app.gtk);
        g_object_unref(app.ending);
        code = app.exit_code != 0 ? app.exit_code : status;
        // The connection has ended by now; lookups and checks still waiting on the network are stopped and
        // never waited for long.
        left_behind = app.runtime.end();
    }
    if (left_behind > 0) {
        // A thread of that work still runs (a name lookup that never returns): the exit handlers (the TLS
        // library's clean-up among them) must not run under it.
        std::fflush(nullptr);
        _exit(code);
    }
    return code;
}

}  // namespace kavrel::shell
