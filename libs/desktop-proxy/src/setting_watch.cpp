#include "kavrel/desktop_proxy/setting_watch.hpp"

#include <gio/gio.h>

#include <future>
#include <string>
#include <thread>
#include <vector>

#include "kavrel/desktop_proxy/linux_system_proxy.hpp"

namespace kavrel::desktop_proxy {

namespace {

constexpr const char* kGnomeProxySchema = "org.gnome.system.proxy";

struct Unref {
    void operator()(gpointer p) const { g_object_unref(p); }
};
using ObjectPtr = std::unique_ptr<GObject, Unref>;

// A thread of its own running a main context of its own, where the watched objects are made and their signals
// arrive, so that no caller's main loop has to run. A burst of signals gives one call once it has settled.
class ContextWatch final : public SettingWatch {
  public:
    // Makes the watched objects on the thread, their signals connected to poke(); none: nothing to watch.
    using Setup = std::function<std::vector<ObjectPtr>(ContextWatch&)>;

    static std::unique_ptr<SettingWatch> start(std::function<void()> changed, Setup setup) {
        std::unique_ptr<ContextWatch> watch(new ContextWatch(std::move(changed)));
        std::promise<bool> ready;
        auto watching = ready.get_future();
        watch->thread_ =
            std::thread([w = watch.get(), ready = std::move(ready), setup = std::move(setup)]() mutable {
                g_main_context_push_thread_default(w->context_);
                std::vector<ObjectPtr> watched = setup(*w);
                ready.set_value(!watched.empty());
                if (!watched.empty()) g_main_loop_run(w->loop_);
                w->ending_ = true;
                if (w->quiet_ != nullptr) {
                    g_source_destroy(w->quiet_);
                    g_source_unref(w->quiet_);
                    w->quiet_ = nullptr;
                }
                watched.clear();
                // What the objects left queued goes before the context does.
                while (g_main_context_iteration(w->context_, FALSE)) {
                }
                g_main_context_pop_thread_default(w->context_);
            });
        if (!watching.get()) return nullptr;
        return watch;
    }

    ~ContextWatch() override {
        if (thread_.joinable()) {
            // From the context itself: a quit asked before the loop runs would be lost.
            g_main_context_invoke(
                context_,
                [](gpointer loop) {
                    g_main_loop_quit(static_cast<GMainLoop*>(loop));
                    return G_SOURCE_REMOVE;
                },
                loop_);
            thread_.join();
        }
        g_main_loop_unref(loop_);
        g_main_context_unref(context_);
    }

    // On the watch's thread: a change; the call waits until none has come for the quiet time.
    void poke() {
        if (ending_) return;
        if (quiet_ != nullptr) {
            g_source_destroy(quiet_);
            g_source_unref(quiet_);
        }
        quiet_ = g_timeout_source_new(static_cast<guint>(kSettingQuietTime.count()));
        g_source_set_callback(
            quiet_,
            [](gpointer data) {
                auto& w = *static_cast<ContextWatch*>(data);
                g_source_unref(w.quiet_);
                w.quiet_ = nullptr;
                w.changed_();
                return G_SOURCE_REMOVE;
            },
            this, nullptr);
        g_source_attach(quiet_, context_);
    }

  private:
    explicit ContextWatch(std::function<void()> changed)
        : changed_(std::move(changed)),
          context_(g_main_context_new()),
          loop_(g_main_loop_new(context_, FALSE)) {}

    std::function<void()> changed_;
    GMainContext* context_;
    GMainLoop* loop_;
    // On the watch's thread only: the settling of a burst, and whether the watch is ending.
    GSource* quiet_ = nullptr;
    bool ending_ = false;
    std::thread thread_;
};

void on_settings_changed(GSettings*, gchar*, gpointer watch) {
    static_cast<ContextWatch*>(watch)->poke();
}

// The settings object and its children's, each connected and each key read once: GSettings tells of a
// change only to keys read since a handler was connected.
void watch_settings_tree(GSettings* settings, ContextWatch& watch, std::vector<ObjectPtr>& watched) {
    g_signal_connect(settings, "changed", G_CALLBACK(on_settings_changed), &watch);
    GSettingsSchema* schema = nullptr;
    g_object_get(settings, "settings-schema", &schema, nullptr);
    gchar** keys = g_settings_schema_list_keys(schema);
    for (gchar** k = keys; *k != nullptr; ++k) g_variant_unref(g_settings_get_value(settings, *k));
    g_strfreev(keys);
    gchar** children = g_settings_schema_list_children(schema);
    for (gchar** c = children; *c != nullptr; ++c) {
        GSettings* child = g_settings_get_child(settings, *c);
        watch_settings_tree(child, watch, watched);
    }
    g_strfreev(children);
    g_settings_schema_unref(schema);
    watched.emplace_back(G_OBJECT(settings));
}

}  // namespace

std::unique_ptr<SettingWatch> watch_gnome_proxy(std::function<void()> changed) {
    return ContextWatch::start(std::move(changed), [](ContextWatch& watch) {
        std::vector<ObjectPtr> watched;
        GSettingsSchemaSource* source = g_settings_schema_source_get_default();
        GSettingsSchema* schema =
            source != nullptr ? g_settings_schema_source_lookup(source, kGnomeProxySchema, TRUE) : nullptr;
        if (schema == nullptr) return watched;
        g_settings_schema_unref(schema);
        watch_settings_tree(g_settings_new(kGnomeProxySchema), watch, watched);
        return watched;
    });
}

std::unique_ptr<SettingWatch> watch_kioslaverc(const std::filesystem::path& kioslaverc,
                                               std::function<void()> changed) {
    struct Target {
        ContextWatch* watch;
        std::string name;
    };
    return ContextWatch::start(std::move(changed), [kioslaverc](ContextWatch& watch) {
        std::vector<ObjectPtr> watched;
        GFile* folder = g_file_new_for_path(kioslaverc.parent_path().c_str());
        GFileMonitor* monitor =
            g_file_monitor_directory(folder, G_FILE_MONITOR_WATCH_MOVES, nullptr, nullptr);
        g_object_unref(folder);
        if (monitor == nullptr) return watched;
        auto* target = new Target{&watch, kioslaverc.filename().string()};
        g_signal_connect_data(
            monitor, "changed",
            G_CALLBACK(+[](GFileMonitor*, GFile* file, GFile* other, GFileMonitorEvent, gpointer data) {
                auto& t = *static_cast<Target*>(data);
                auto named = [&t](GFile* f) {
                    if (f == nullptr) return false;
                    gchar* base = g_file_get_basename(f);
                    const bool same = base != nullptr && t.name == base;
                    g_free(base);
                    return same;
                };
                if (named(file) || named(other)) t.watch->poke();
            }),
            target, [](gpointer data, GClosure*) { delete static_cast<Target*>(data); }, GConnectFlags{});
        watched.emplace_back(G_OBJECT(monitor));
        return watched;
    });
}

std::unique_ptr<SettingWatch> LinuxSystemProxy::follow_changes(std::function<void()> changed) {
    switch (desktop()) {
        case Desktop::Gnome:
            return watch_gnome_proxy(std::move(changed));
        case Desktop::Kde:
            return watch_kioslaverc(session_.kioslaverc, std::move(changed));
        case Desktop::None:
            break;
    }
    return nullptr;
}

}  // namespace kavrel::desktop_proxy
