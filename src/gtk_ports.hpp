#pragma once

#include <webkit2/webkit2.h>

#include <functional>
#include <memory>
#include <string>

#include "kavrel/core/ports.hpp"
#include "kavrel/sync/guarded.hpp"

// The desktop ports that live on the GTK main loop: events into the page and the clipboard.
namespace kavrel::shell {

// Runs fn on the main loop without waiting for it (inline when already there).
void on_main_loop(std::function<void()> fn);
// Runs fn on the main loop and waits for it (inline when already there).
void on_main_loop_wait(const std::function<void()>& fn);

// Hands events to the page from any thread; the page receives them while its window is hidden too. Events
// that come while the main loop has not yet handed on the ones before go to the page together, in order, in
// one script: a check of a million rows sends thousands a second, and one script each kept the main loop
// busy.
class PageEmitter {
  public:
    // Main loop only: the view the events go to (the emitter keeps a reference).
    void attach(WebKitWebView* view);
    // Any thread; never waits. Events before a view is attached are dropped.
    void emit(std::string name, std::string payload_json);

  private:
    struct Queued {
        std::string scripts;     // the events not handed on yet
        bool scheduled = false;  // the main loop will hand them on
    };
    struct View {
        WebKitWebView* view = nullptr;  // main loop only
        sync::Guarded<Queued> queued;
    };
    std::shared_ptr<View> view_ = std::make_shared<View>();
};

// The core's EventSink over the page.
class WebEventSink final : public core::EventSink {
  public:
    explicit WebEventSink(std::shared_ptr<PageEmitter> emitter) : emitter_(std::move(emitter)) {}
    void check_progress(const core::CheckProgress& progress) override;
    void check_done(const core::CheckDone& done) override;
    void delete_progress(const core::DeleteProgress& progress) override;
    void backup_progress(const core::BackupProgress& progress) override;
    void status(const core::Status& status) override;
    void update_available(const core::UpdateInfo& info) override;

  private:
    std::shared_ptr<PageEmitter> emitter_;
};

// The CLIPBOARD selection through GTK, marked as a secret for clipboard managers
// (x-kde-passwordManagerHint), written on the main loop; a caller on another thread waits for it.
class GtkClipboardWriter final : public core::ClipboardOps {
  public:
    std::expected<void, std::string> write_text(const std::string& text) override;
};

// The desktop's file choosers (GtkFileChooserNative, so portals are used where the desktop has them),
// parented to the main window and run on the main loop; a caller on another thread waits for the answer.
class GtkFileDialogs final : public core::DialogOps {
  public:
    explicit GtkFileDialogs(std::function<GtkWindow*()> parent) : parent_(std::move(parent)) {}
    core::DialogAnswer save_file(const core::FileDialog& dialog) override;
    core::DialogAnswer open_file(const core::FileDialog& dialog) override;

  private:
    core::DialogAnswer ask(const core::FileDialog& dialog, bool save);
    std::function<GtkWindow*()> parent_;
};

}  // namespace kavrel::shell
