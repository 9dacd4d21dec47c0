/*
 * Lets code on any thread use the GTK main loop for page events, the clipboard and file choosers.
 * The work goes through on_main_loop(), which runs it inline on the main thread and otherwise
 * posts it. Events are sent without waiting and gathered into one script, while the clipboard and
 * the choosers block their caller on a promise until the main loop has the result. The inline path
 * matters, since a main thread waiting for itself would never finish.
 */
#include "gtk_ports.hpp"

#include "kavrel/core/connect/status.hpp"
#include "kavrel/core/update/check.hpp"

#include <gtk/gtk.h>

#include <cstring>
#include <future>

#include "kavrel/commands/desktop_ports.hpp"
#include "kavrel/commands/user_words.hpp"
#include "kavrel/core/events.hpp"
#include "kavrel/shell/bridge.hpp"

namespace kavrel::shell {

namespace {

gboolean run_once(gpointer data) {
    (*static_cast<std::function<void()>*>(data))();
    return G_SOURCE_REMOVE;
}

// GLib calls this when it lets the callback go, so the heap copy made in on_main_loop() is freed
// after its single run.
void delete_fn(gpointer data) {
    delete static_cast<std::function<void()>*>(data);
}

bool on_main_thread() {
    return g_main_context_is_owner(g_main_context_default());
}

}  // namespace

void on_main_loop(std::function<void()> fn) {
    if (on_main_thread()) {
        fn();
        return;
    }
    g_main_context_invoke_full(nullptr, G_PRIORITY_DEFAULT, run_once,
                               new std::function<void()>(std::move(fn)), delete_fn);
}

// The caller must hold no lock that work on the main loop may need, or both sides wait for ever.
// The lambda below borrows fn and done, which stay valid because this frame lasts until the wait
// ends.
void on_main_loop_wait(const std::function<void()>& fn) {
    if (on_main_thread()) {
        fn();
        return;
    }
    std::promise<void> done;
    auto finished = done.get_future();
    on_main_loop([&] {
        fn();
        done.set_value();
    });
    finished.wait();
}

void PageEmitter::attach(WebKitWebView* view) {
    if (view_->view != nullptr) g_object_unref(view_->view);
    view_->view = WEBKIT_WEB_VIEW(g_object_ref(view));
}

void PageEmitter::emit(std::string name, std::string payload_json) {
    {
        auto queued = view_->queued.lock();
        queued->scripts += event_script(name, payload_json);
        // When three events come before the main loop takes them, the first schedules the run, the
        // other two only add their text, and one script carries all three.
        if (queued->scheduled) return;
        queued->scheduled = true;
    }
    // Posted after the lock is released, because on the main thread the lambda runs at once and
    // locks the same queue.
    on_main_loop([view = view_] {
        std::string scripts;
        {
            auto queued = view->queued.lock();
            // Taking the text and clearing the flag under one lock means that an event coming
            // later schedules a new run, so none is left behind.
            scripts.swap(queued->scripts);
            queued->scheduled = false;
        }
        if (view->view == nullptr) return;
        webkit_web_view_evaluate_javascript(view->view, scripts.c_str(), static_cast<gssize>(scripts.size()),
                                            nullptr, nullptr, nullptr, nullptr, nullptr);
    });
}

void WebEventSink::status(const core::Status& status) {
    if (!status.error) {
        emitter_->emit("status", core::status_to_json_text(status));
        return;
    }
    // The error is reworded in a copy, as the caller's status also goes to the tray.
    core::Status shown = status;
    shown.error = commands::user_words(*status.error);
    emitter_->emit("status", core::status_to_json_text(shown));
}

void WebEventSink::update_available(const core::UpdateInfo& info) {
    emitter_->emit("update-available", info.to_json());
}

void WebEventSink::check_progress(const core::CheckProgress& progress) {
    emitter_->emit(std::string(core::kCheckProgressEvent), core::event_json(progress));
}

void WebEventSink::check_done(const core::CheckDone& done) {
    emitter_->emit(std::string(core::kCheckDoneEvent), core::event_json(done));
}

void WebEventSink::delete_progress(const core::DeleteProgress& progress) {
    emitter_->emit(std::string(core::kDeleteProgressEvent), core::event_json(progress));
}

void WebEventSink::backup_progress(const core::BackupProgress& progress) {
    emitter_->emit(std::string(core::kBackupProgressEvent), core::event_json(progress));
}

namespace {

constexpr char kSecretHint[] = "x-kde-passwordManagerHint";

struct ClipboardText {
    std::string text;
    // A memset just before the memory is freed could be optimised away; explicit_bzero is not.
    ~ClipboardText() { explicit_bzero(text.data(), text.size()); }
};

void clipboard_get(GtkClipboard*, GtkSelectionData* selection, guint info, gpointer data) {
    auto* owned = static_cast<ClipboardText*>(data);
    // info is the number write_on_main() gave the target: 0 for the text targets, 1 for the hint,
    // which is answered with the six bytes of the word, without the closing null.
    if (info == 1) {
        static constexpr char secret[] = "secret";
        gtk_selection_data_set(selection, gtk_selection_data_get_target(selection), 8,
                               reinterpret_cast<const guchar*>(secret), sizeof secret - 1);
        return;
    }
    gtk_selection_data_set_text(selection, owned->text.data(), static_cast<gint>(owned->text.size()));
}

void clipboard_clear(GtkClipboard*, gpointer data) {
    delete static_cast<ClipboardText*>(data);
}

std::expected<void, std::string> write_on_main(const std::string& text) {
    GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
    GtkTargetList* list = gtk_target_list_new(nullptr, 0);
    gtk_target_list_add_text_targets(list, 0);
    gtk_target_list_add(list, gdk_atom_intern_static_string(kSecretHint), 0, 1);
    gint count = 0;
    GtkTargetEntry* targets = gtk_target_table_new_from_list(list, &count);
    auto* owned = new ClipboardText{commands::clipboard_text(text)};
    // On success GTK holds the text and clipboard_clear() frees it when the selection is replaced.
    // On failure the callbacks are not used, so it is deleted below.
    gboolean ok = gtk_clipboard_set_with_data(clipboard, targets, static_cast<guint>(count), clipboard_get,
                                              clipboard_clear, owned);
    gtk_target_table_free(targets, count);
    gtk_target_list_unref(list);
    if (!ok) {
        delete owned;
        return std::unexpected(std::string("không ghi được (mã lỗi 0)"));
    }
    return {};
}

}  // namespace

std::expected<void, std::string> GtkClipboardWriter::write_text(const std::string& text) {
    if (on_main_thread()) return write_on_main(text);
    std::promise<std::expected<void, std::string>> done;
    auto result = done.get_future();
    on_main_loop([&] { done.set_value(write_on_main(text)); });
    return result.get();
}

namespace {

core::DialogAnswer run_file_dialog(GtkWindow* parent, const core::FileDialog& d, bool save) {
    GtkFileChooserNative* chooser = gtk_file_chooser_native_new(
        d.title.c_str(), parent, save ? GTK_FILE_CHOOSER_ACTION_SAVE : GTK_FILE_CHOOSER_ACTION_OPEN, nullptr,
        nullptr);
    GtkFileChooser* fc = GTK_FILE_CHOOSER(chooser);
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, d.filter_name.c_str());
    for (const auto& ext : d.extensions) gtk_file_filter_add_pattern(filter, ("*." + ext).c_str());
    gtk_file_chooser_add_filter(fc, filter);  // takes the filter
    if (save) {
        gtk_file_chooser_set_do_overwrite_confirmation(fc, TRUE);
        if (d.default_name) gtk_file_chooser_set_current_name(fc, d.default_name->c_str());
    }
    core::DialogAnswer answer = core::dialog::Cancelled{};
    // This runs a nested main loop, so other posted work goes on while the dialog is open. Every
    // response but ACCEPT leaves the answer at Cancelled.
    if (gtk_native_dialog_run(GTK_NATIVE_DIALOG(chooser)) == GTK_RESPONSE_ACCEPT) {
        GFile* file = gtk_file_chooser_get_file(fc);
        // A chosen place with no local path, such as some remote locations, gives null here and is
        // told apart from cancelling.
        char* path = file != nullptr ? g_file_get_path(file) : nullptr;
        if (path != nullptr)
            answer = core::dialog::Chosen{path};
        else
            answer = core::dialog::NotLocal{};
        g_free(path);
        if (file != nullptr) g_object_unref(file);
    }
    g_object_unref(chooser);
    return answer;
}

}  // namespace

core::DialogAnswer GtkFileDialogs::ask(const core::FileDialog& dialog, bool save) {
    // parent_ is called on the main loop on both paths, as it hands out a GTK window; when it is
    // empty the dialog has no parent.
    if (on_main_thread()) return run_file_dialog(parent_ ? parent_() : nullptr, dialog, save);
    std::promise<core::DialogAnswer> done;
    auto answer = done.get_future();
    on_main_loop([&] { done.set_value(run_file_dialog(parent_ ? parent_() : nullptr, dialog, save)); });
    return answer.get();
}

core::DialogAnswer GtkFileDialogs::save_file(const core::FileDialog& dialog) {
    return ask(dialog, true);
}

core::DialogAnswer GtkFileDialogs::open_file(const core::FileDialog& dialog) {
    return ask(dialog, false);
}

}  // namespace kavrel::shell
